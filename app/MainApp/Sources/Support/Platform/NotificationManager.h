#pragma once

#include "Support/Platform/AppNotifying.h"
#include "Support/Platform/NotificationRouter.h"

#include <QDBusConnection>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class DesktopNotifications;
class NotificationBus;
class SystemSettingsOpening;

enum class NotificationAuthorizationStatus { notDetermined, denied, authorized };

// The application's notification layer: posts through the desktop's notification server, applies
// the foreground rule (with the main window active a "nameSpeakers" notification shows silently
// and the others go quietly to the list at low urgency), and carries out the user's responses.
// With no desktop-file name (not run as the installed application) it stays inert.
class NotificationManager : public QObject, public AppNotifying {
    Q_OBJECT
public:
    struct Context {
        NotificationBus* bus = nullptr;            // where the application's names are posted
        SystemSettingsOpening* opener = nullptr;  // settings links
        std::function<bool()> mainWindowIsKey;    // the window "main" is visible and active
        QDBusConnection connection = QDBusConnection::sessionBus();
    };

    explicit NotificationManager(Context context, QObject* parent = nullptr);
    ~NotificationManager() override;

    // The services exist after the manager (the bus belongs to the application state); before setUp().
    void setContext(Context context) { m_context = std::move(context); }

    // Connects to the server's responses once; without a desktop-file name it logs
    // "Skipping setup — no app bundle" and can be tried again.
    void setUp();
    bool isSetUp() const noexcept { return m_isSetUp; }

    using AppNotifying::notify;
    void notify(const QString& title, const QString& body, std::optional<NotificationCategoryKind> category,
                const NotificationInfo& userInfo, const NotificationPresentation& presentation) override;

    // Authorised when a notification server answers on the bus.
    QCoro::Task<void> requestAuthorization();
    QCoro::Task<NotificationAuthorizationStatus> notificationAuthorizationStatus();

    // What the foreground rule makes of a sender's presentation.
    static NotificationPresentation foregroundPresentation(std::optional<NotificationCategoryKind> category,
                                                           NotificationPresentation requested, bool mainWindowIsKey);

    // Carries out a routed response; main thread.
    void perform(const NotificationRoutedAction& action);

private:
    void onResponse(const QString& categoryID, const QString& actionID, const NotificationInfo& userInfo);
    static bool hasBundleIdentifier();

    Context m_context;
    bool m_isSetUp = false;
    std::unique_ptr<DesktopNotifications> m_desktop;
};
