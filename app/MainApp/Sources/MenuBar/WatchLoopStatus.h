#pragma once

#include "ASR/TranscriberStatus.h"
#include "Detection/WatchLoopState.h"

#include <cstdint>
#include <optional>
#include <string>

// The status record of call detection at one moment: none while the loop is absent or idle.
// A running manual recording names the meeting before a detected call does.
std::optional<TranscriberStatus> watchLoopStatus(const std::optional<WatchLoopState>& loop, std::string timestamp,
                                                 std::int64_t ownPid);
