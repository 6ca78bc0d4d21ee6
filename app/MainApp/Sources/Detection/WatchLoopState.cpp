#include "Detection/WatchLoopState.h"

#include <ostream>

std::string_view toString(WatchLoopPhase phase) noexcept
{
    switch (phase) {
    case WatchLoopPhase::idle: return "idle";
    case WatchLoopPhase::watching: return "watching";
    case WatchLoopPhase::recording: return "recording";
    case WatchLoopPhase::error: return "error";
    }
    return "idle";
}

std::optional<WatchLoopPhase> watchLoopPhaseFromString(std::string_view text) noexcept
{
    for (const auto phase : {WatchLoopPhase::idle, WatchLoopPhase::watching, WatchLoopPhase::recording, WatchLoopPhase::error}) {
        if (toString(phase) == text) return phase;
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, WatchLoopPhase phase)
{
    return os << toString(phase);
}
