#pragma once

#include "Detection/WatchLoopState.h"

#include <optional>
#include <string>

// The recorder's status as the main window reads it: what call detection is doing right now.
struct TranscriberStatus {
    struct MeetingInfo {
        std::string app;
        std::string title;
        int pid = 0;
        friend bool operator==(const MeetingInfo&, const MeetingInfo&) = default;
    };

    int version = 1;
    std::string timestamp;  // ISO 8601
    WatchLoopPhase state = WatchLoopPhase::idle;
    std::string detail;
    std::optional<MeetingInfo> meeting {};
    std::optional<std::string> protocolPath {};
    std::optional<std::string> error {};
    std::optional<std::string> audioPath {};
    std::optional<int> pid {};

    // None while the loop is absent or idle.
    static std::optional<TranscriberStatus> make(const std::optional<WatchLoopState>& loop, std::string timestamp, int ownPid);
    friend bool operator==(const TranscriberStatus&, const TranscriberStatus&) = default;
};
