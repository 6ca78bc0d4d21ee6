#include "LiveCaptions/UI/LiveCaptionsWindowController.h"

#include "LiveCaptions/LiveCaptionsPlacement.h"
#include "LiveCaptions/LiveCaptionsState.h"
#include "LiveCaptions/UI/StickyWindow.h"
#include "LiveCaptions/UI/X11Compositing.h"
#include "Support/Logging.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegion>
#include <QScreen>
#include <QSurfaceFormat>
#include <QUrl>

TALLYHOLLOW_LOG(liveCaptionsWindowLog, "LiveTranscription")

LiveCaptionsWindowController::LiveCaptionsWindowController(QQmlEngine& engine, LiveCaptionsState& state, OriginStore origins,
                                                           QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_state(state)
    , m_origins(std::move(origins))
{
}

LiveCaptionsWindowController::~LiveCaptionsWindowController() = default;

QQuickWindow* LiveCaptionsWindowController::ensurePanel()
{
    if (m_window) return m_window;
    QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Tallyhollow/LiveCaptions/LiveCaptionsPanel.qml")));
    std::unique_ptr<QObject> made(component.createWithInitialProperties(
        {{QStringLiteral("captions"), QVariant::fromValue(static_cast<QObject*>(&m_state))}}));
    auto* window = qobject_cast<QQuickWindow*>(made.get());
    if (!window) {
        qCWarning(liveCaptionsWindowLog).noquote() << "The captions panel could not be made: " + component.errorString();
        return nullptr;
    }
    made.release();
    // A clear colour alone leaves the window opaque on X11: only a surface with an alpha channel
    // lets a compositor show what lies under the panel.
    QSurfaceFormat format = window->format();
    format.setAlphaBufferSize(8);
    window->setFormat(format);
    m_owned.reset(window);
    m_window = window;
    ++m_panelsBuilt;
    connect(window, SIGNAL(moved(int, int)), this, SLOT(persistOrigin(int, int)));
    connect(window, SIGNAL(movingChanged()), this, SLOT(updateMask()));
    m_card = window->findChild<QQuickItem*>(QStringLiteral("liveCaptionCard"));
    if (m_card) {
        for (const auto changed : {&QQuickItem::visibleChanged, &QQuickItem::xChanged, &QQuickItem::yChanged,
                                   &QQuickItem::widthChanged, &QQuickItem::heightChanged}) {
            connect(m_card, changed, this, &LiveCaptionsWindowController::updateMask);
        }
    }
    updateMask();
    return window;
}

void LiveCaptionsWindowController::updateMask()
{
    if (!m_window) return;
    // Without a compositing manager X shows a 32-bit window's clear pixels as black: the window
    // keeps only the card and its shadow, or nothing, unless it is being moved. Under one no mask:
    // Xwayland would show what was last drawn outside it.
    if (isMoving() || compositingManagerRunning()) {
        m_window->setMask(QRegion());
        return;
    }
    QRect shown;
    if (m_card && m_card->isVisible()) {
        shown = m_card->mapRectToScene(QRectF(0, 0, m_card->width(), m_card->height())).toAlignedRect().adjusted(-2, 0, 2, 6);
        shown &= QRect(QPoint(0, 0), m_window->size());
    }
    // An empty region would lift the mask: a pixel outside the window shows nothing.
    m_window->setMask(shown.isEmpty() ? QRegion(-1, -1, 1, 1) : QRegion(shown));
}

void LiveCaptionsWindowController::show()
{
    QQuickWindow* window = ensurePanel();
    if (!window) return;
    std::vector<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens()) areas.push_back(screen->availableGeometry());
    std::optional<QRect> primary;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) primary = screen->availableGeometry();
    const QPoint origin = LiveCaptionsPlacement::place(m_origins.read ? m_origins.read() : std::nullopt, areas, primary);
    window->setGeometry(QRect(origin, LiveCaptionsPlacement::panelSize));
    window->show();
    stickyWindow::showOnEveryDesktop(*window);
    // The shape is the X window's: set again now that the window exists and is mapped.
    updateMask();
    m_state.setPanelShown(true);
}

void LiveCaptionsWindowController::hide()
{
    if (m_window) m_window->hide();
    m_state.setPanelShown(false);
}

void LiveCaptionsWindowController::beginMove()
{
    QQuickWindow* window = ensurePanel();
    if (!window) return;
    if (!window->isVisible()) show();
    QMetaObject::invokeMethod(window, "beginMove");
    qGuiApp->installEventFilter(this);
}

bool LiveCaptionsWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && isMoving()) {
        QMetaObject::invokeMethod(m_window, "endMove");
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool LiveCaptionsWindowController::isMoving() const
{
    return m_window && m_window->property("moving").toBool();
}

void LiveCaptionsWindowController::persistOrigin(int x, int y)
{
    qGuiApp->removeEventFilter(this);
    if (m_origins.write) m_origins.write(LiveCaptionsPlacement::encode(QPoint(x, y)));
    Q_EMIT moveEnded();
}
