#pragma once

#include "AppLogger.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vocalbrook::SystemInfo {

// Fixed by the processor architecture of the build.
#if defined(__aarch64__)
inline constexpr bool isAppleSilicon = true;
inline constexpr bool isIntelMac = false;
inline constexpr const char* buildArchitecture = "arm64";
#elif defined(__x86_64__)
inline constexpr bool isAppleSilicon = false;
inline constexpr bool isIntelMac = true;
inline constexpr const char* buildArchitecture = "x86_64";
#else
inline constexpr bool isAppleSilicon = false;
inline constexpr bool isIntelMac = false;
inline constexpr const char* buildArchitecture = "unknown";
#endif

// What the host line is made of, read from /proc, /sys and /etc under `root`.
struct HostFacts {
    std::string osVersion;  // "6.1.0-18-amd64 (Debian GNU/Linux 12 (bookworm))"
    std::optional<std::string> brandString;  // the CPU's model name
    std::optional<std::string> hardwareModel;  // the board or machine model
    long activeProcessorCount = 0;
    long processorCount = 0;
    std::uint64_t physicalMemory = 0;  // bytes

    static HostFacts read(const std::filesystem::path& root = "/");
};

// One line: "Linux <version>, arch=…, chip=…, cores=<active>/<all>, mem=…, rosetta=false".
// The chip is the CPU's brand, else the hardware model, else "UnknownChip". No binary
// translation layer exists here, so rosetta is always false.
std::string summary();
std::string summary(const HostFacts& facts);

// Memory the way the platform's byte-count formatter writes it in its memory style (1024 bytes to
// the kilobyte): "16 GB", "1.5 GB", "512 MB", "Zero KB".
std::string formatMemory(std::uint64_t bytes);

// The process's resident and peak resident memory, from /proc/self/status; none when unreadable.
std::optional<std::uint64_t> currentResidentMemoryBytes();
std::optional<std::uint64_t> peakResidentMemoryBytes();

// The first call in the process logs "Host environment: " + summary() at info level through the
// given logger; later calls, from any thread and with any logger, log nothing.
void logOnce(const AppLogger& logger);

}  // namespace vocalbrook::SystemInfo
