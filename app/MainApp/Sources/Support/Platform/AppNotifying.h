#pragma once

#include <QHash>
#include <QString>

#include <iosfwd>
#include <optional>
#include <string_view>

// The kinds of user notification, each with a fixed category identifier (its name), which is
// also the default thread identifier.
enum class NotificationCategoryKind {
    permissionProblem,
    localModelUnavailable,
    processingInterrupted,
    processingFailed,  // a job failed where trying again can help
    recordingStarted,
    openApp,
    openMeeting,
    openSettings,
    nameSpeakers,
};

QString notificationCategoryIdentifier(NotificationCategoryKind kind);
std::ostream& operator<<(std::ostream& os, NotificationCategoryKind kind);

enum class NotificationInterruptionLevel { passive, active, timeSensitive, critical };

std::string_view toString(NotificationInterruptionLevel level) noexcept;
std::ostream& operator<<(std::ostream& os, NotificationInterruptionLevel level);

// How one notification is presented, chosen by its sender.
struct NotificationPresentation {
    NotificationInterruptionLevel interruptionLevel = NotificationInterruptionLevel::active;
    bool playsSound = true;
    std::optional<QString> threadIdentifier;  // none: the category identifier

    friend bool operator==(const NotificationPresentation&, const NotificationPresentation&) = default;
};

using NotificationInfo = QHash<QString, QString>;

// What every component notifies the user through. Posting never fails from the caller's side.
class AppNotifying {
public:
    virtual ~AppNotifying() = default;

    virtual void notify(const QString& title, const QString& body, std::optional<NotificationCategoryKind> category,
                        const NotificationInfo& userInfo, const NotificationPresentation& presentation) = 0;

    // The default presentation: active, with sound.
    void notify(const QString& title, const QString& body, std::optional<NotificationCategoryKind> category,
                const NotificationInfo& userInfo)
    {
        notify(title, body, category, userInfo, NotificationPresentation{});
    }
};
