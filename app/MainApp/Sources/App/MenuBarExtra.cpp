#include "App/MenuBarExtra.h"

#include "Support/Logging.h"

#include <QCursor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSystemTrayIcon>

TALLYHOLLOW_LOG(menuBarLog, "MenuBarExtra")

namespace {

QIcon statusIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x4a, 0x4a, 0x4a));
    painter.drawEllipse(4, 4, 24, 24);
    return QIcon(pixmap);
}

}  // namespace

MenuBarExtra::MenuBarExtra(QQmlEngine& engine, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCInfo(menuBarLog, "tray_unavailable — the main window stands in for the status item");
        return;
    }
    m_tray = std::make_unique<QSystemTrayIcon>(statusIcon());
    m_tray->setToolTip(QStringLiteral("Tallyhollow"));
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
            togglePanel();
        }
    });
    m_tray->show();
}

MenuBarExtra::~MenuBarExtra() = default;

void MenuBarExtra::togglePanel()
{
    if (!m_panel) {
        QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Tallyhollow/App/UI/MenuBarPanel.qml")));
        std::unique_ptr<QObject> object(component.create());
        auto* window = qobject_cast<QQuickWindow*>(object.get());
        if (!window) {
            qCCritical(menuBarLog).noquote() << logging::Line("menu_bar_panel_load_failed")
                                                    .field("errors", component.errorString())
                                                    .text();
            return;
        }
        object.release();
        m_panel.reset(window);
    }
    if (m_panel->isVisible()) {
        m_panel->hide();
        return;
    }
    m_panel->setPosition(QCursor::pos() - QPoint(m_panel->width() / 2, 0));
    m_panel->show();
    m_panel->requestActivate();
}
