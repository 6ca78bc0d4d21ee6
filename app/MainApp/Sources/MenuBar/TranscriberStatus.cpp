#include "MenuBar/TranscriberStatus.h"

std::optional<TranscriberStatus> TranscriberStatus::make(const std::optional<WatchLoopState>& loop, std::string timestamp,
                                                         int ownPid)
{
    if (!loop || loop->phase == WatchLoopPhase::idle) {
        return std::nullopt;
    }
    TranscriberStatus status;
    status.timestamp = std::move(timestamp);
    status.state = loop->phase;
    status.detail = loop->detail;
    status.error = loop->lastError;
    status.pid = ownPid;
    if (loop->manualRecordingInfo) {
        status.meeting = MeetingInfo {loop->manualRecordingInfo->appName, loop->manualRecordingInfo->title, loop->manualRecordingInfo->pid};
    } else if (loop->currentMeeting) {
        status.meeting = MeetingInfo {loop->currentMeeting->candidate.appName, loop->currentMeeting->title,
                                      loop->currentMeeting->candidate.captureTarget.primaryPID};
    }
    return status;
}
