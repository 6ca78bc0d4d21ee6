#include "MenuBar/WatchLoopStatus.h"

namespace {

TranscriberState stateOf(WatchLoopPhase phase)
{
    switch (phase) {
    case WatchLoopPhase::idle: return TranscriberState::idle;
    case WatchLoopPhase::watching: return TranscriberState::watching;
    case WatchLoopPhase::recording: return TranscriberState::recording;
    case WatchLoopPhase::error: return TranscriberState::error;
    }
    return TranscriberState::idle;
}

}  // namespace

std::optional<TranscriberStatus> watchLoopStatus(const std::optional<WatchLoopState>& loop, std::string timestamp,
                                                 std::int64_t ownPid)
{
    if (!loop || loop->phase == WatchLoopPhase::idle) {
        return std::nullopt;
    }
    TranscriberStatus status;
    status.timestamp = std::move(timestamp);
    status.state = stateOf(loop->phase);
    status.detail = loop->detail;
    status.error = loop->lastError;
    status.pid = ownPid;
    if (loop->manualRecordingInfo) {
        status.meeting = TranscriberStatus::MeetingInfo {loop->manualRecordingInfo->appName,
                                                         loop->manualRecordingInfo->title,
                                                         std::int64_t {loop->manualRecordingInfo->pid}};
    } else if (loop->currentMeeting) {
        status.meeting = TranscriberStatus::MeetingInfo {loop->currentMeeting->candidate.appName,
                                                         loop->currentMeeting->title,
                                                         std::int64_t {loop->currentMeeting->candidate.captureTarget.primaryPID}};
    }
    return status;
}
