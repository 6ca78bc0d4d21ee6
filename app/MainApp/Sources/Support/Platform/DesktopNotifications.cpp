#include "Support/Platform/DesktopNotifications.h"

#include "Support/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <ostream>

TALLYHOLLOW_LOG(desktopNotificationsLog, "NotificationManager")

namespace {

struct CategoryAction {
    const char* identifier;
    const char* title;
};

// The action buttons of each category.
QList<CategoryAction> actionsOf(NotificationCategoryKind kind)
{
    switch (kind) {
    case NotificationCategoryKind::localModelUnavailable:
        return {{"downloadModelAndRetry", "Download & Retry"}};
    case NotificationCategoryKind::processingInterrupted:
        return {{"continueProcessing", "Continue"}};
    case NotificationCategoryKind::processingFailed:
        return {{"retryProcessing", "Retry"}};
    case NotificationCategoryKind::recordingStarted:
        return {{"changeWorkspace", "Change…"}};
    case NotificationCategoryKind::nameSpeakers:
        return {{"nameSpeakers", "Review Speakers"}};
    case NotificationCategoryKind::permissionProblem:
    case NotificationCategoryKind::openApp:
    case NotificationCategoryKind::openMeeting:
    case NotificationCategoryKind::openSettings:
        return {};
    }
    return {};
}

uchar urgencyOf(NotificationInterruptionLevel level)
{
    switch (level) {
    case NotificationInterruptionLevel::passive:
        return 0;
    case NotificationInterruptionLevel::active:
        return 1;
    case NotificationInterruptionLevel::timeSensitive:
    case NotificationInterruptionLevel::critical:
        return 2;
    }
    return 1;
}

}  // namespace

QString notificationCategoryIdentifier(NotificationCategoryKind kind)
{
    switch (kind) {
    case NotificationCategoryKind::permissionProblem:
        return QStringLiteral("permissionProblem");
    case NotificationCategoryKind::localModelUnavailable:
        return QStringLiteral("localModelUnavailable");
    case NotificationCategoryKind::processingInterrupted:
        return QStringLiteral("processingInterrupted");
    case NotificationCategoryKind::processingFailed:
        return QStringLiteral("processingFailed");
    case NotificationCategoryKind::recordingStarted:
        return QStringLiteral("recordingStarted");
    case NotificationCategoryKind::openApp:
        return QStringLiteral("openApp");
    case NotificationCategoryKind::openMeeting:
        return QStringLiteral("openMeeting");
    case NotificationCategoryKind::openSettings:
        return QStringLiteral("openSettings");
    case NotificationCategoryKind::nameSpeakers:
        return QStringLiteral("nameSpeakers");
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, NotificationCategoryKind kind)
{
    return os << notificationCategoryIdentifier(kind).toStdString();
}

std::string_view toString(NotificationInterruptionLevel level) noexcept
{
    switch (level) {
    case NotificationInterruptionLevel::passive:
        return "passive";
    case NotificationInterruptionLevel::active:
        return "active";
    case NotificationInterruptionLevel::timeSensitive:
        return "timeSensitive";
    case NotificationInterruptionLevel::critical:
        return "critical";
    }
    return "active";
}

std::ostream& operator<<(std::ostream& os, NotificationInterruptionLevel level) { return os << toString(level); }

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QString applicationName, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_applicationName(std::move(applicationName))
{
    m_bus.connect(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName),
                  QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName),
                  QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
}

void DesktopNotifications::notify(const QString& title, const QString& body,
                                  std::optional<NotificationCategoryKind> category, const NotificationInfo& userInfo,
                                  const NotificationPresentation& presentation)
{
    const QString categoryID = category ? notificationCategoryIdentifier(*category) : QString();

    // "default" is what a click on the notification itself reports.
    QStringList actions{QStringLiteral("default"), QString()};
    if (category) {
        for (const auto& action : actionsOf(*category)) {
            actions << QString::fromUtf8(action.identifier) << QString::fromUtf8(action.title);
        }
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgencyOf(presentation.interruptionLevel)));
    if (presentation.playsSound) {
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    } else {
        hints.insert(QStringLiteral("suppress-sound"), true);
    }
    if (category) hints.insert(QStringLiteral("category"), QStringLiteral("x-tallyhollow.") + categoryID);

    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                                                          QString::fromLatin1(interfaceName), QStringLiteral("Notify"));
    message << m_applicationName << uint(0) << QString() << title << body << actions << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, categoryID, userInfo](QDBusPendingCallWatcher*) {
                watcher->deleteLater();
                const QDBusPendingReply<uint> reply = *watcher;
                if (reply.isError()) {
                    // Delivery failures are not the sender's concern; the name of the error is enough.
                    qCWarning(desktopNotificationsLog).noquote()
                        << logging::Line("notification_not_delivered").field("error", reply.error().name()).text();
                    return;
                }
                m_posted.insert(reply.value(), Posted{categoryID, userInfo});
            });
}

void DesktopNotifications::onActionInvoked(uint id, const QString& actionKey)
{
    const auto found = m_posted.constFind(id);
    if (found == m_posted.constEnd()) return;  // another application's notification
    const Posted posted = *found;
    m_posted.erase(found);

    NotificationInfo routing;
    for (const QString& key : {QStringLiteral("settingsURL"), QStringLiteral("jobID"), QStringLiteral("meetingSlug")}) {
        if (posted.userInfo.contains(key)) routing.insert(key, posted.userInfo.value(key));
    }
    const QString actionID = actionKey == QLatin1String("default") ? QString::fromLatin1(defaultActionIdentifier) : actionKey;
    Q_EMIT responded(posted.categoryID, actionID, routing);
}

void DesktopNotifications::onNotificationClosed(uint id, uint)
{
    m_posted.remove(id);
}
