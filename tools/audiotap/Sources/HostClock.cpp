#include "HostClock.h"

#include <ctime>

namespace audiotap {

HostTimebase machTimebaseInfo() noexcept { return HostTimebase{1, 1}; }

uint64_t hostTicksNow() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(now.tv_nsec);
}

double hostTicksToSeconds(uint64_t ticks) noexcept {
    const HostTimebase base = machTimebaseInfo();
    return static_cast<double>(ticks) * base.numer / base.denom / 1e9;
}

double hostSecondsNow() noexcept { return hostTicksToSeconds(hostTicksNow()); }

uint64_t secondsToMachTicks(double seconds) noexcept {
    if (!(seconds > 0)) return 0;
    const HostTimebase base = machTimebaseInfo();
    return static_cast<uint64_t>(seconds * 1e9 * base.denom / base.numer);
}

}  // namespace audiotap
