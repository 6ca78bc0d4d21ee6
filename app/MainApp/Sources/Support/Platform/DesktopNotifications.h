#pragma once

#include "Support/Platform/AppNotifying.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

// User notifications over the desktop's notification server (org.freedesktop.Notifications on the
// session bus). The interruption level becomes the urgency hint (passive low, active normal,
// time-sensitive and critical critical, which breaks through do-not-disturb), the sound a
// "sound-name" or "suppress-sound" hint, the category an "x-tallyhollow.<identifier>" category
// hint and its action buttons. A notification's category and user info are kept in this process
// by the id the server gave it, so a response can be routed from what the notification carried.
//
// Main thread; nothing blocks: the server's answers arrive on the event loop.
class DesktopNotifications : public QObject, public AppNotifying {
    Q_OBJECT
public:
    static constexpr const char* serviceName = "org.freedesktop.Notifications";
    static constexpr const char* objectPath = "/org/freedesktop/Notifications";
    static constexpr const char* interfaceName = "org.freedesktop.Notifications";
    // A tap on the notification itself, as routing sees it.
    static constexpr const char* defaultActionIdentifier = "com.tallyhollow.notification.default";

    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                  QString applicationName = QStringLiteral("Tallyhollow"), QObject* parent = nullptr);

    using AppNotifying::notify;
    void notify(const QString& title, const QString& body, std::optional<NotificationCategoryKind> category,
                const NotificationInfo& userInfo, const NotificationPresentation& presentation) override;

    // Notifications shown and not yet closed or answered.
    qsizetype pendingCount() const { return m_posted.size(); }

Q_SIGNALS:
    // The user chose an action (or tapped the notification): its category identifier (empty
    // without one), the action identifier and the routing keys of its user info ("settingsURL",
    // "jobID", "meetingSlug"; text values only).
    void responded(const QString& categoryID, const QString& actionID, const NotificationInfo& userInfo);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Posted {
        QString categoryID;
        NotificationInfo userInfo;
    };

    QDBusConnection m_bus;
    QString m_applicationName;
    QHash<uint, Posted> m_posted;
};
