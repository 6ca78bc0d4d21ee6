#include "SetupWizard/SetupChecklist.h"

#include <algorithm>
#include <ostream>

std::string_view toString(SetupTask task) noexcept
{
    switch (task) {
    case SetupTask::microphone:
        return "microphone";
    case SetupTask::summaryModel:
        return "summaryModel";
    case SetupTask::summaryProvider:
        return "summaryProvider";
    case SetupTask::transcription:
        return "transcription";
    case SetupTask::transferCode:
        return "transferCode";
    case SetupTask::firstMeeting:
        return "firstMeeting";
    }
    return "microphone";
}

std::optional<SetupTask> setupTaskFromRawValue(std::string_view raw) noexcept
{
    for (const SetupTask task : allSetupTasks) {
        if (toString(task) == raw) {
            return task;
        }
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, SetupTask task)
{
    return os << toString(task);
}

std::ostream& operator<<(std::ostream& os, const SetupTaskStatus& status)
{
    switch (status.kind) {
    case SetupTaskStatus::Kind::inProgress:
        return os << "inProgress(" << status.fraction << ")";
    case SetupTaskStatus::Kind::failed:
        return os << "failed";  // the message may name a file path: kept out of logs
    case SetupTaskStatus::Kind::pending:
        return os << "pending";
    case SetupTaskStatus::Kind::done:
        return os << "done";
    }
    return os;
}

namespace {

SetupTaskStatus summaryStatus(const std::optional<LlamaModelState>& state)
{
    if (!state) {
        return SetupTaskStatus::pending();
    }
    switch (state->kind) {
    case LlamaModelState::Kind::downloading:
        return SetupTaskStatus::inProgress(state->fraction);
    case LlamaModelState::Kind::failed:
        return SetupTaskStatus::failed(state->message);
    case LlamaModelState::Kind::missing:
        return SetupTaskStatus::pending();
    case LlamaModelState::Kind::downloaded:
        return SetupTaskStatus::done();
    }
    return SetupTaskStatus::pending();
}

SetupTaskStatus doneWhen(bool done)
{
    return done ? SetupTaskStatus::done() : SetupTaskStatus::pending();
}

}  // namespace

SetupChecklist SetupChecklist::make(const Signals& signals)
{
    SetupChecklist list;
    const bool microphoneAsked = signals.microphone == PermissionStatus::healthy ||
                                 signals.microphone == PermissionStatus::notDetermined;
    if (signals.micTrackEnabled && microphoneAsked) {
        list.rows.push_back({SetupTask::microphone, doneWhen(signals.microphone == PermissionStatus::healthy)});
    }
    if (signals.offersLocalSummary && signals.localSummaryModelShipped) {
        list.rows.push_back({SetupTask::summaryModel, summaryStatus(signals.summaryModel)});
    } else if (signals.offersLocalSummary) {
        list.rows.push_back({SetupTask::summaryProvider, SetupTaskStatus::pending()});
    }
    list.rows.push_back({SetupTask::transcription, doneWhen(signals.transcriptionReady)});
    if (signals.hasVaultKey && signals.meetingCount >= 1) {
        list.rows.push_back({SetupTask::transferCode, doneWhen(signals.hasTransferCode)});
    }
    list.rows.push_back({SetupTask::firstMeeting, doneWhen(signals.meetingCount > 0)});
    list.requiredCount = int(list.rows.size());
    list.doneCount = int(std::ranges::count_if(
        list.rows, [](const Row& row) { return row.status.kind == SetupTaskStatus::Kind::done; }));
    return list;
}
