#pragma once

#include <QObject>

#include <memory>

class QQmlEngine;
class QQuickWindow;
class QSystemTrayIcon;

// The status item: a tray icon (StatusNotifierItem) that opens the panel. Desktops
// without a tray get none, and nothing else depends on it existing.
class MenuBarExtra : public QObject {
    Q_OBJECT
public:
    explicit MenuBarExtra(QQmlEngine& engine, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    bool hasTray() const noexcept { return m_tray != nullptr; }
    void togglePanel();

private:
    QQmlEngine& m_engine;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QQuickWindow> m_panel;
};
