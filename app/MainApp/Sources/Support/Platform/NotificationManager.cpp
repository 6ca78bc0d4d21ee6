#include "Support/Platform/NotificationManager.h"

#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/AppWindowFocus.h"
#include "Support/Platform/DesktopNotifications.h"
#include "Support/Platform/NotificationBus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorodbuspendingcall.h>

TALLYHOLLOW_LOG(notificationManagerLog, "NotificationManager")

NotificationManager::NotificationManager(Context context, QObject* parent)
    : QObject(parent), m_context(std::move(context))
{
}

NotificationManager::~NotificationManager() = default;

bool NotificationManager::hasBundleIdentifier()
{
    return !QGuiApplication::desktopFileName().isEmpty();
}

void NotificationManager::setUp()
{
    if (m_isSetUp) {
        return;
    }
    if (!hasBundleIdentifier()) {
        qCCritical(notificationManagerLog, "Skipping setup — no app bundle");
        return;
    }
    m_isSetUp = true;
    m_desktop = std::make_unique<DesktopNotifications>(m_context.connection, QStringLiteral("Tallyhollow"));
    connect(m_desktop.get(), &DesktopNotifications::responded, this, &NotificationManager::onResponse);
}

NotificationPresentation NotificationManager::foregroundPresentation(std::optional<NotificationCategoryKind> category,
                                                                     NotificationPresentation requested,
                                                                     bool mainWindowIsKey)
{
    if (!mainWindowIsKey) {
        return requested;
    }
    requested.playsSound = false;
    if (category != NotificationCategoryKind::nameSpeakers) {
        requested.interruptionLevel = NotificationInterruptionLevel::passive;  // the list, not a banner
    }
    return requested;
}

void NotificationManager::notify(const QString& title, const QString& body,
                                 std::optional<NotificationCategoryKind> category, const NotificationInfo& userInfo,
                                 const NotificationPresentation& presentation)
{
    if (!m_isSetUp || !hasBundleIdentifier()) {
        return;
    }
    auto asking = requestAuthorization();  // not awaited: posting never waits for the answer
    (void)asking;
    const bool mainKey = m_context.mainWindowIsKey && m_context.mainWindowIsKey();
    m_desktop->notify(title, body, category, userInfo, foregroundPresentation(category, presentation, mainKey));
}

QCoro::Task<void> NotificationManager::requestAuthorization()
{
    if (!hasBundleIdentifier()) {
        co_return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QString::fromLatin1(DesktopNotifications::serviceName), QString::fromLatin1(DesktopNotifications::objectPath),
        QString::fromLatin1(DesktopNotifications::interfaceName), QStringLiteral("GetServerInformation"));
    QDBusPendingCall pending = m_context.connection.asyncCall(message);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ErrorMessage) {
        co_return;
    }
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        qCCritical(notificationManagerLog, "Notification permission denied");
    } else {
        qCCritical(notificationManagerLog).noquote() << QStringLiteral("Notification permission error: ") + reply.errorMessage();
    }
}

QCoro::Task<NotificationAuthorizationStatus> NotificationManager::notificationAuthorizationStatus()
{
    if (!hasBundleIdentifier()) {
        co_return NotificationAuthorizationStatus::notDetermined;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QString::fromLatin1(DesktopNotifications::serviceName), QString::fromLatin1(DesktopNotifications::objectPath),
        QString::fromLatin1(DesktopNotifications::interfaceName), QStringLiteral("GetServerInformation"));
    QDBusPendingCall pending = m_context.connection.asyncCall(message);
    const QDBusMessage reply = co_await pending;
    co_return reply.type() == QDBusMessage::ErrorMessage ? NotificationAuthorizationStatus::denied
                                                         : NotificationAuthorizationStatus::authorized;
}

void NotificationManager::onResponse(const QString& categoryID, const QString& actionID, const NotificationInfo& userInfo)
{
    if (const auto action = NotificationRouter::route(categoryID, actionID, userInfo)) {
        // After the server's signal has been handled, as a separate turn of the main loop.
        QMetaObject::invokeMethod(this, [this, routed = *action] { perform(routed); }, Qt::QueuedConnection);
    }
}

void NotificationManager::perform(const NotificationRoutedAction& action)
{
    NotificationBus* bus = m_context.bus;
    if (!bus) {
        return;
    }
    using Kind = NotificationRoutedAction::Kind;
    switch (action.kind) {
    case Kind::openSystemSettings:
        if (m_context.opener) {
            m_context.opener->openSettingsURL(QUrl(action.text));
        }
        break;
    case Kind::downloadModelAndRetry:
        bus->post(AppNotificationName::downloadModelAndRetryProtocol, {{AppNotificationKey::jobID, action.text}});
        break;
    case Kind::continueProcessing:
        bus->post(AppNotificationName::continueMeetingProcessing, {{AppNotificationKey::meetingSlug, action.text}});
        break;
    case Kind::showMeeting:
        bus->post(AppNotificationName::showMeetingDetail, {{AppNotificationKey::meetingSlug, action.text}});
        break;
    case Kind::showSettings: {
        NotificationUserInfo info;
        if (!action.settingsTab.isEmpty()) {
            info.insert(AppNotificationKey::settingsTab, action.settingsTab);
            if (!action.settingsAnchor.isEmpty()) {
                info.insert(AppNotificationKey::settingsAnchor, action.settingsAnchor);
            }
        }
        bus->post(AppNotificationName::showSettings, info);
        break;
    }
    case Kind::openPermissionSettings:
        bus->post(AppNotificationName::showPermissionSettings);
        break;
    case Kind::showWorkspaces:
    case Kind::showApp:
        bus->post(AppNotificationName::showMain);
        break;
    case Kind::showSpeakerNaming: {
        NotificationUserInfo info {{AppNotificationKey::origin, QStringLiteral("user")}};
        if (!action.text.isEmpty()) {
            info.insert(AppNotificationKey::jobID, action.text);
        }
        bus->post(AppNotificationName::showSpeakerNaming, info);
        break;
    }
    }
}
