#include "Search/SearchPaletteWindowController.h"

#include "Search/PalettePlacement.h"
#include "Support/Logging.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

TALLYHOLLOW_LOG(paletteLog, "SearchPalette")

SearchPaletteWindowController::SearchPaletteWindowController(QQmlEngine& engine,
                                                             SearchPaletteModel::Dependencies dependencies,
                                                             QObject* parent)
    : QObject(parent)
    , m_engine(engine)
{
    // Dismissing only hides the window; model, query and scope survive.
    QPointer<SearchPaletteWindowController> guard(this);
    dependencies.onDismiss = [guard] {
        if (guard) {
            guard->hide();
        }
    };
    m_model = std::make_unique<SearchPaletteModel>(std::move(dependencies));
}

SearchPaletteWindowController::~SearchPaletteWindowController() = default;

bool SearchPaletteWindowController::ensureWindow()
{
    if (m_window) {
        return true;
    }
    QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Tallyhollow/Search/UI/SearchPaletteWindow.qml")));
    std::unique_ptr<QObject> created(
        component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(m_model.get())}}));
    auto* window = qobject_cast<QQuickWindow*>(created.get());
    if (!window) {
        qCCritical(paletteLog).noquote() << logging::Line("search_palette_load_failed")
                                                .field("errors", component.errors().size());
        return false;
    }
    created.release();
    m_window.reset(window);
    m_window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_window->setObjectName(QStringLiteral("search-palette"));
    connect(m_window.get(), &QWindow::activeChanged, this, [this] {
        if (m_window && !m_window->isActive() && m_window->isVisible()) {
            hide();  // a click elsewhere hides the palette without opening anything
        }
    });
    connect(m_window.get(), &QWindow::heightChanged, this, &SearchPaletteWindowController::keepTop);
    return true;
}

void SearchPaletteWindowController::show()
{
    if (!ensureWindow()) {
        return;
    }
    m_model->prepareForShow();
    place();
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
    QMetaObject::invokeMethod(m_window.get(), "focusField", Qt::QueuedConnection);
}

void SearchPaletteWindowController::hide()
{
    if (m_window) {
        m_window->hide();
    }
}

void SearchPaletteWindowController::place()
{
    std::vector<std::pair<QRect, QRect>> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens.emplace_back(screen->geometry(), screen->availableGeometry());
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    const auto area = PalettePlacement::anchorArea(screens, QCursor::pos(),
                                                   primary ? std::optional(primary->availableGeometry()) : std::nullopt);
    if (!area) {
        return;
    }
    const auto placement = PalettePlacement::place(*area, m_window->width());
    m_anchoredTop = placement.anchoredTop;
    m_window->setPosition(placement.topLeft);
}

void SearchPaletteWindowController::keepTop()
{
    if (!m_window || !m_anchoredTop || std::abs(m_window->y() - *m_anchoredTop) <= 0) {
        return;
    }
    m_window->setPosition(PalettePlacement::keepingTop(m_window->position(), *m_anchoredTop));
}
