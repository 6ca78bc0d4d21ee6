#pragma once

#include <QHash>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Why an action asked for by the desktop did not run; each case has the sentence the desktop shows.
enum class IntentActionError { appNotReady, noProtocol, recordingNotAcknowledged, meetingsLocked };

std::string userMessage(IntentActionError error);
// "com.tallyhollow.Tallyhollow.Error.AppNotReady" and so on.
QString dbusErrorName(IntentActionError error);

// What the actions need of the running application; the application state implements it.
class IntentActionHandling {
public:
    virtual ~IntentActionHandling() = default;
    virtual bool meetingsLocked() const = 0;
    // A one-time acknowledgement is still missing before call detection may start.
    virtual bool watchAcknowledgementMissing() const = 0;
    virtual bool isWatching() const = 0;
    virtual void toggleWatching() = 0;
    // The slug of the meeting the queue's last finished job produced, when it produced one.
    virtual std::optional<std::string> lastFinishedMeetingSlug() const = 0;
    virtual void post(const QString& name, const QHash<QString, QString>& userInfo) = 0;
    virtual QCoro::Task<int> enqueueExistingFiles(std::vector<std::filesystem::path> files) = 0;
};

// The five actions. `handler` is none until the application state exists.
namespace IntentActions {

inline constexpr const char* startTitle = "Start Call Detection";
inline constexpr const char* stopTitle = "Stop Call Detection";
inline constexpr const char* recordAppTitle = "Record App";
inline constexpr const char* openLastSummaryTitle = "Open Last Summary";

std::expected<void, IntentActionError> startWatching(IntentActionHandling* handler);
std::expected<void, IntentActionError> stopWatching(IntentActionHandling* handler);
std::expected<void, IntentActionError> recordApp(IntentActionHandling* handler);
std::expected<void, IntentActionError> openLastSummary(IntentActionHandling* handler);
// Files that do not exist on disk are left out; the count of files handed to the pipeline.
QCoro::Task<std::expected<int, IntentActionError>> addMeetingFromFiles(IntentActionHandling* handler,
                                                                       std::vector<std::string> files);

}  // namespace IntentActions
