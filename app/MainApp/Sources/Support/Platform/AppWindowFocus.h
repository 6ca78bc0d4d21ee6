#pragma once

#include "Support/Platform/DockIconController.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QWindow>

#include <functional>
#include <map>
#include <optional>
#include <string_view>

// What a caller asks to see, and how its request ended.
struct AppWindowFocusPolicy {
    enum class Kind {
        meeting,
        error,
        systemSettings,
        main,
        settings,
        recordApp,
        shortcuts,
        setup,
        thirdPartyLicenses,
        naming,
        gate,
        manageWorkspaces,
    };
    Kind kind = Kind::main;
    QString text;  // the slug of `meeting`, the URL text of `systemSettings`
    QUuid jobID;   // `error`

    static AppWindowFocusPolicy meetingWindow(QString slug) { return {Kind::meeting, std::move(slug), {}}; }
    static AppWindowFocusPolicy errorOf(QUuid job) { return {Kind::error, {}, job}; }
    static AppWindowFocusPolicy systemSettingsURL(QString url) { return {Kind::systemSettings, std::move(url), {}}; }
    static AppWindowFocusPolicy of(Kind kind) { return {kind, {}, {}}; }

    // The window the policy opens; none for a link opened outside the application.
    std::optional<AppWindowKey> windowKey() const;

    friend bool operator==(const AppWindowFocusPolicy&, const AppWindowFocusPolicy&) = default;
};

enum class AppWindowFocusOutcome { presented, cancelled, openedExternally };
std::string_view toString(AppWindowFocusOutcome outcome) noexcept;

enum class AppWindowFocusOrigin { user, automatic };

// Open windows by key. Holds them weakly: a window that closes or goes away leaves at once.
class AppWindowRegistry : public QObject {
    Q_OBJECT
public:
    explicit AppWindowRegistry(QObject* parent = nullptr);
    ~AppWindowRegistry() override;

    // The window becomes the one registered under the key, replacing an earlier one.
    void registerWindow(QWindow* window, const AppWindowKey& key);
    // The live window under the key; a stale entry is dropped.
    QWindow* window(const AppWindowKey& key);

private:
    void forget(const AppWindowKey& key);

    struct Entry {
        QPointer<QWindow> window;
        QMetaObject::Connection hidden;
        QMetaObject::Connection destroyed;
    };
    std::map<AppWindowKey, Entry> m_windows;
};

// Hands a settings link to the desktop. Links into the other platform's settings pages
// ("x-apple.systempreferences:") start the desktop's sound settings; others go to the desktop's
// URL handler.
class SystemSettingsOpening {
public:
    virtual ~SystemSettingsOpening() = default;
    virtual void openSettingsURL(const QUrl& url) = 0;
};

class SystemSettingsOpener : public SystemSettingsOpening {
public:
    using Handler = std::function<void(const QUrl&)>;
    explicit SystemSettingsOpener(Handler handler = {});
    void openSettingsURL(const QUrl& url) override;

    // The desktop's own opener; false when nothing could be started.
    static bool openWithDesktop(const QUrl& url);
    // Whether the desktop has a sound panel for the privacy links to open. Looks along PATH:
    // call it off the GUI thread.
    static bool hasSoundPanel();

private:
    Handler m_handler;
};

namespace AppWindowPresentation {
// Unminimises, shows and raises the window and activates its innermost transient window.
void present(QWindow* window);
// The visible window that is transient for `window`, followed to the innermost; the window itself
// when it has none.
QWindow* innermostTransient(QWindow* window);
}  // namespace AppWindowPresentation

// The one entry point for window requests: raises an open window, or asks for it to be opened
// and waits up to 3 s for it to appear; one request awaits at a time.
class AppWindowFocusCoordinator : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QString& sceneID)> openScene;
        std::function<void(const QString& slug)> openMeeting;
        std::function<void(QUuid jobID)> onErrorTarget;
        // Defaults below; tests replace them.
        std::function<void(DockActivationPolicy)> applyActivationPolicy;
        std::function<void()> activate;
        std::function<void(double seconds, std::function<void()> action)> scheduleAfterDelay;
        std::function<void(QWindow*)> present;
        std::function<void(AppWindowFocusOutcome)> onOutcome;
    };

    AppWindowFocusCoordinator(AppWindowRegistry& registry, SystemSettingsOpening& opener, Actions actions,
                              QObject* parent = nullptr);

    static constexpr double openTimeoutSeconds = 3.0;

    void focus(const AppWindowFocusPolicy& policy, AppWindowFocusOrigin origin);
    void windowDidAppear(QWindow* window, const AppWindowKey& key);

    AppWindowRegistry& registry() noexcept { return m_registry; }
    const DockIconController& dockIcon() const noexcept { return m_dockIcon; }
    std::optional<AppWindowKey> awaiting() const { return m_awaiting; }
    quint64 generation() const noexcept { return m_generation; }
    bool isOpening(const AppWindowKey& key) const { return m_opening.contains(key); }

private:
    void open(const AppWindowKey& key);
    void finish(AppWindowFocusOutcome outcome);

    AppWindowRegistry& m_registry;
    SystemSettingsOpening& m_opener;
    Actions m_actions;
    DockIconController m_dockIcon;
    std::optional<AppWindowKey> m_awaiting;
    std::map<AppWindowKey, quint64> m_opening;
    quint64 m_generation = 0;
};
