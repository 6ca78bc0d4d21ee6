#pragma once

#include <QObject>
#include <QString>
#include <QWindow>

#include <functional>
#include <map>
#include <set>
#include <string_view>

// The identity of an application window: a scene by its identifier, or a meeting's own window.
struct AppWindowKey {
    enum class Kind { scene, meeting };
    Kind kind = Kind::scene;
    QString value;

    static AppWindowKey scene(QString id) { return {Kind::scene, std::move(id)}; }
    static AppWindowKey meeting(QString slug) { return {Kind::meeting, std::move(slug)}; }

    friend bool operator==(const AppWindowKey&, const AppWindowKey&) = default;
    friend bool operator<(const AppWindowKey& a, const AppWindowKey& b)
    {
        return a.kind != b.kind ? a.kind < b.kind : a.value < b.value;
    }
};

// Regular: the application shows as a windowed application; accessory: only its status item.
enum class DockActivationPolicy { regular, accessory };
std::string_view toString(DockActivationPolicy policy) noexcept;

// Tracks whether any window is open or on its way and applies the matching policy when it changes.
// Linux has no dock icon to hide: each window's taskbar entry and the tray stand in, so the
// application's applier only logs.
class DockIconController : public QObject {
    Q_OBJECT
public:
    explicit DockIconController(std::function<void(DockActivationPolicy)> applyPolicy, QObject* parent = nullptr);

    void registerWindow(QWindow* window);
    // Windows being opened, kept by the window-focus coordinator; `apply()` after a change.
    std::set<AppWindowKey>& opening() noexcept { return m_opening; }
    void apply();

    DockActivationPolicy appliedPolicy() const noexcept { return m_appliedPolicy; }
    std::size_t registeredCount() const noexcept { return m_registered.size(); }

    // The applier the application uses.
    static void logPolicy(DockActivationPolicy policy);

private:
    void handleClose(const QWindow* window);

    std::function<void(DockActivationPolicy)> m_applyPolicy;
    std::set<AppWindowKey> m_opening;
    DockActivationPolicy m_appliedPolicy = DockActivationPolicy::accessory;
    // By identity: the controller never keeps a window alive.
    std::map<const QWindow*, std::pair<QMetaObject::Connection, QMetaObject::Connection>> m_registered;
};
