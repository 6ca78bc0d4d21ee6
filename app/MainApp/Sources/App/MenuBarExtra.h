#pragma once

#include <QObject>
#include <QPoint>

#include <functional>
#include <memory>
#include <optional>

class AppState;
class MenuBarPanelModel;
class MenuBarStatusItem;
class QQmlEngine;
class QQuickWindow;
class QSystemTrayIcon;
class QTimer;

// The status item: a tray icon (StatusNotifierItem) that shows the menu-bar state and opens the
// panel. Desktops without a tray get none, and the panel still opens from the main window's
// "Status Panel" command.
class MenuBarExtra : public QObject {
    Q_OBJECT
public:
    // `feedPanel` hands the panel model a fresh snapshot; it runs when the panel opens and while it shows.
    MenuBarExtra(QQmlEngine& engine, AppState& state, MenuBarPanelModel& panelModel, std::function<void()> feedPanel,
                 QObject* parent = nullptr);
    ~MenuBarExtra() override;

    bool hasTray() const noexcept { return m_tray != nullptr; }
    QSystemTrayIcon* tray() const noexcept { return m_tray.get(); }
    // Opens the panel at the point (the tray's activation point), else under the pointer; closes it when open.
    void togglePanel(std::optional<QPoint> at = std::nullopt);
    void hidePanel();
    bool panelVisible() const;

private:
    bool ensurePanel();

    QQmlEngine& m_engine;
    AppState& m_state;
    MenuBarPanelModel& m_panelModel;
    std::function<void()> m_feedPanel;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<MenuBarStatusItem> m_statusItem;
    std::unique_ptr<QQuickWindow> m_panel;
    std::unique_ptr<QTimer> m_panelFeed;
};
