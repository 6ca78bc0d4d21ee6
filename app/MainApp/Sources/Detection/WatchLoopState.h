#pragma once

// What the watch loop publishes to the interface, as one plain value that can be built,
// compared and changed without a loop.

#include "Detection/CallDetectionReducer.h"
#include "Meetings/Database/Workspace.h"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// The loop itself enters idle, watching and recording; error exists for the interface.
enum class WatchLoopPhase { idle, watching, recording, error };
std::string_view toString(WatchLoopPhase phase) noexcept;
std::optional<WatchLoopPhase> watchLoopPhaseFromString(std::string_view text) noexcept;
std::ostream& operator<<(std::ostream& os, WatchLoopPhase phase);

// The manual recording in progress; its presence marks a recording as manual.
struct ManualRecordingInfo {
    int32_t pid = 0;
    std::string appName;
    std::string title;
    bool titleIsUserChosen = false;
    friend bool operator==(const ManualRecordingInfo&, const ManualRecordingInfo&) = default;
};

// How a recorder start went, as far as the system-audio permission is concerned.
enum class SystemAudioRecordingStartResult { started, permissionDenied };

struct WatchLoopState {
    WatchLoopPhase phase = WatchLoopPhase::idle;
    std::optional<DetectedMeeting> currentMeeting;
    std::optional<std::string> lastError;
    std::string detail;
    std::optional<ManualRecordingInfo> manualRecordingInfo;
    std::optional<std::chrono::system_clock::time_point> recordingStartedAt;
    std::optional<WorkspaceID> recordingWorkspace;
    friend bool operator==(const WatchLoopState&, const WatchLoopState&) = default;
};
