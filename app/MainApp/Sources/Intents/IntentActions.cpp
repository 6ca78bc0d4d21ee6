#include "Intents/IntentActions.h"

#include "Support/Platform/AppNotificationName.h"

#include <system_error>

namespace {

constexpr const char* appName = "Tallyhollow";

}  // namespace

std::string userMessage(IntentActionError error)
{
    switch (error) {
    case IntentActionError::appNotReady:
        return std::string(appName) + " isn't ready yet. Open the app and try again.";
    case IntentActionError::noProtocol:
        return "No meeting summary is available yet.";
    case IntentActionError::recordingNotAcknowledged:
        return std::string("Call Detection needs a one-time confirmation. Open ") + appName + " and start Call Detection there first.";
    case IntentActionError::meetingsLocked:
        return std::string("Your meetings are locked, so ") + appName + " cannot record or process anything yet. Open the app to unlock them.";
    }
    return {};
}

QString dbusErrorName(IntentActionError error)
{
    const char* name = "AppNotReady";
    switch (error) {
    case IntentActionError::appNotReady: name = "AppNotReady"; break;
    case IntentActionError::noProtocol: name = "NoProtocol"; break;
    case IntentActionError::recordingNotAcknowledged: name = "RecordingNotAcknowledged"; break;
    case IntentActionError::meetingsLocked: name = "MeetingsLocked"; break;
    }
    return QStringLiteral("com.tallyhollow.Tallyhollow.Error.") + QLatin1String(name);
}

namespace IntentActions {

std::expected<void, IntentActionError> startWatching(IntentActionHandling* handler)
{
    if (!handler) {
        return std::unexpected(IntentActionError::appNotReady);
    }
    // The lock is tested first: unlocking is what the user has to do before anything else.
    if (handler->meetingsLocked()) {
        return std::unexpected(IntentActionError::meetingsLocked);
    }
    if (handler->watchAcknowledgementMissing()) {
        return std::unexpected(IntentActionError::recordingNotAcknowledged);
    }
    if (!handler->isWatching()) {
        handler->toggleWatching();
    }
    return {};
}

std::expected<void, IntentActionError> stopWatching(IntentActionHandling* handler)
{
    if (!handler) {
        return std::unexpected(IntentActionError::appNotReady);
    }
    if (handler->isWatching()) {
        handler->toggleWatching();
    }
    return {};
}

std::expected<void, IntentActionError> recordApp(IntentActionHandling* handler)
{
    if (!handler) {
        return std::unexpected(IntentActionError::appNotReady);
    }
    handler->post(AppNotificationName::showRecordApp, {});
    return {};
}

std::expected<void, IntentActionError> openLastSummary(IntentActionHandling* handler)
{
    if (!handler) {
        return std::unexpected(IntentActionError::appNotReady);
    }
    const auto slug = handler->lastFinishedMeetingSlug();
    if (!slug) {
        return std::unexpected(IntentActionError::noProtocol);
    }
    handler->post(AppNotificationName::showMeetingDetail, {{QStringLiteral("meetingSlug"), QString::fromStdString(*slug)}});
    return {};
}

QCoro::Task<std::expected<int, IntentActionError>> addMeetingFromFiles(IntentActionHandling* handler, std::vector<std::string> files)
{
    if (!handler) {
        co_return std::unexpected(IntentActionError::appNotReady);
    }
    std::vector<std::filesystem::path> existing;
    for (const auto& file : files) {
        std::error_code error;
        if (!file.empty() && std::filesystem::exists(file, error)) {
            existing.emplace_back(file);
        }
    }
    if (handler->meetingsLocked()) {
        co_return std::unexpected(IntentActionError::meetingsLocked);
    }
    const int count = co_await handler->enqueueExistingFiles(std::move(existing));
    co_return count;
}

}  // namespace IntentActions
