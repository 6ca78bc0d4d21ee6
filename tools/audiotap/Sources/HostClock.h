#pragma once

#include <cstdint>

namespace audiotap {

// Host time: the monotonic clock shared by both capture paths and by the sound server's stream
// timing (CLOCK_MONOTONIC, which also stands still during system sleep). Ticks are nanoseconds,
// so the timebase is 1/1; the conversions keep the general form so callers never assume that.
struct HostTimebase {
    uint32_t numer = 1;
    uint32_t denom = 1;
};

HostTimebase machTimebaseInfo() noexcept;
uint64_t hostTicksNow() noexcept;
// ticks × numer ÷ denom ÷ 1e9, in doubles.
double hostTicksToSeconds(uint64_t ticks) noexcept;
double hostSecondsNow() noexcept;
// seconds × 1e9 × denom ÷ numer, truncated; negative seconds give 0.
uint64_t secondsToMachTicks(double seconds) noexcept;

inline constexpr double speechSampleRate = 16000.0;

}  // namespace audiotap
