#include "App/MenuBarExtra.h"

#include "App/AppState.h"
#include "Capture/ChannelHealthController.h"
#include "MenuBar/UI/MenuBarPanelModel.h"
#include "MenuBar/UI/MenuBarStatusItem.h"
#include "Support/Logging.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

TALLYHOLLOW_LOG(menuBarLog, "MenuBarExtra")

MenuBarExtra::MenuBarExtra(QQmlEngine& engine, AppState& state, MenuBarPanelModel& panelModel,
                           std::function<void()> feedPanel, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_state(state)
    , m_panelModel(panelModel)
    , m_feedPanel(std::move(feedPanel))
    , m_panelFeed(std::make_unique<QTimer>())
{
    // While the panel shows, it follows the application; the card times itself in between.
    m_panelFeed->setInterval(250);
    connect(m_panelFeed.get(), &QTimer::timeout, this, [this] { m_feedPanel(); });

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCInfo(menuBarLog, "tray_unavailable — the main window stands in for the status item");
        return;
    }
    m_tray = std::make_unique<QSystemTrayIcon>();
    m_statusItem = std::make_unique<MenuBarStatusItem>(
        MenuBarStatusItem::Sources {
            .state = [this](MenuBarTime now) { return MenuBarStateRule::compute(m_state.menuBarInputs(now)); },
            .level = [this] { return m_state.channelHealth().inputLevel(); },
            .animates = [this] { return m_state.menuBarIconAnimates(); },
            .darkDesktop = [this] { return m_state.appearance().isDark(); },
        },
        MenuBarStatusItem::Sink {
            .setIcon = [this](const QIcon& icon) { m_tray->setIcon(icon); },
            .setToolTip = [this](const QString& tip) { m_tray->setToolTip(tip); },
        });
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
            const QRect where = m_tray->geometry();
            togglePanel(where.isValid() ? std::optional<QPoint>(where.bottomLeft()) : std::nullopt);
        }
    });
    m_tray->show();
}

MenuBarExtra::~MenuBarExtra() = default;

bool MenuBarExtra::ensurePanel()
{
    if (m_panel) {
        return true;
    }
    QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Tallyhollow/App/UI/MenuBarPanel.qml")));
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&m_panelModel)}}));
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (!window) {
        qCCritical(menuBarLog).noquote() << logging::Line("menu_bar_panel_load_failed").field("errors", component.errorString()).text();
        return false;
    }
    object.release();
    m_panel.reset(window);
    // Losing focus is the panel disappearing: it starts on its control page next time.
    connect(window, &QQuickWindow::activeChanged, this, [this] {
        if (m_panel && m_panel->isVisible() && !m_panel->isActive()) {
            hidePanel();
        }
    });
    return true;
}

void MenuBarExtra::togglePanel(std::optional<QPoint> at)
{
    if (panelVisible()) {
        hidePanel();
        return;
    }
    if (!ensurePanel()) {
        return;
    }
    m_feedPanel();
    const QPoint anchor = at.value_or(QCursor::pos());
    QPoint topLeft = anchor - QPoint(m_panel->width() / 2, 0);
    if (const QScreen* screen = QGuiApplication::screenAt(anchor)) {
        const QRect area = screen->availableGeometry();
        topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - m_panel->width())));
        topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() - m_panel->height())));
    }
    m_panel->setPosition(topLeft);
    m_panel->show();
    m_panel->requestActivate();
    m_panelFeed->start();
}

void MenuBarExtra::hidePanel()
{
    m_panelFeed->stop();
    if (m_panel && m_panel->isVisible()) {
        m_panel->hide();
        m_panelModel.panelDisappeared();
    }
}

bool MenuBarExtra::panelVisible() const
{
    return m_panel && m_panel->isVisible();
}
