#pragma once

#include "Inference/LlamaModelCatalog.h"
#include "Settings/Store/SettingsValueTypes.h"
#include "Support/DiskSpace.h"

#include <QLocale>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// Where the machine's facts are read from. Tests point `root` at a fixture tree holding
// proc/cpuinfo, proc/meminfo, proc/self/cgroup and sys/fs/cgroup/…, and replace the rest.
struct DeviceFactsSources {
    std::filesystem::path root = "/";
    std::function<std::string()> machine;        // uname's machine: "x86_64", "aarch64"
    std::function<std::string()> kernelRelease;  // uname's release: "6.1.0-18-amd64"
    std::function<int()> cpuCount;               // CPUs in this process's affinity mask
    DiskSpace diskSpace;
    std::filesystem::path dataDir;  // free space is measured on its volume

    // The running system; `dataDir` is the application's data folder.
    static DeviceFactsSources system(std::filesystem::path dataDir);
};

// What was read about this computer. Never translated: the texts are the system's own.
struct DeviceFacts {
    std::string chipName = "Unknown processor";  // cpuinfo's first "model name"
    std::string architecture;                    // "x86_64", "aarch64", …
    bool hasAVX2 = false;
    bool hasFMA = false;
    int cpuCount = 0;
    std::int64_t memoryBytes = 0;  // physical memory, capped by a numeric cgroup limit
    std::optional<std::int64_t> freeDiskBytes;
    std::string osVersion;  // the kernel release's first three numbers: "6.1.0"

    // Runs the speech models at full speed: x86_64 with AVX2 and FMA, or aarch64, with at
    // least four CPUs to use.
    bool isNative() const;

    // "Intel(R) Core(TM) i7 · 15 GB memory · 120 GB free space"
    std::string summaryLine(const QLocale& locale = QLocale()) const;

    // Reads the facts now; a fact that cannot be read keeps its fallback. Never fails.
    static DeviceFacts read(const DeviceFactsSources& sources);
    // The running system with free space measured on the data folder.
    static DeviceFacts live(const std::filesystem::path& dataDir);

    friend bool operator==(const DeviceFacts&, const DeviceFacts&) = default;
};

// The pieces of `read`, for tests and the benchmark.
namespace DeviceFactsParsing {
std::optional<std::string> firstModelName(const std::string& cpuinfo);
// The first "flags" (x86) or "Features" (Arm) line's words.
std::vector<std::string> cpuFlags(const std::string& cpuinfo);
std::optional<std::int64_t> memTotalBytes(const std::string& meminfo);
// A cgroup v2 "memory.max": a byte count, or none for "max" and anything unreadable.
std::optional<std::int64_t> cgroupLimit(const std::string& memoryMax);
// The unified hierarchy's path from /proc/self/cgroup ("0::/user.slice/…").
std::optional<std::string> cgroupPath(const std::string& selfCgroup);
std::string kernelVersion(const std::string& release);
}  // namespace DeviceFactsParsing

enum class CapabilityStatus { ready, afterDownload, tight, unavailable };
std::string_view toString(CapabilityStatus status) noexcept;
std::ostream& operator<<(std::ostream& os, CapabilityStatus status);

// What this computer can do, and what to suggest. Home and the summary and Ask settings read it.
// Why summaries on this computer are unavailable: the guide must not blame memory for a full disk
// or for a build that offers no on-device model.
enum class SummaryLimit { none, memory, disk, noModel };

struct DeviceVerdict {
    CapabilityStatus recording = CapabilityStatus::ready;
    CapabilityStatus transcript = CapabilityStatus::ready;
    CapabilityStatus summary = CapabilityStatus::unavailable;
    ProcessingDepth recommendedDepth = ProcessingDepth::speakers;
    std::optional<std::string> recommendedChatModelID;  // present exactly when summary is not unavailable
    SummaryLimit summaryLimit = SummaryLimit::none;     // set exactly when summary is unavailable

    static constexpr std::int64_t gib = std::int64_t(1) << 30;
    static constexpr std::int64_t summaryMemoryFloor = 8 * gib;
    static constexpr std::int64_t largeModelMemory = 16 * gib;
    static constexpr std::int64_t diskHeadroom = 4 * gib;
    static constexpr std::string_view largeModelID = "gemma4:e4b-it-qat";
    static constexpr std::string_view smallModelID = "gemma4:e2b-it-qat";

    // Pure: the same facts and catalogue always give the same verdict.
    static DeviceVerdict compute(const DeviceFacts& facts,
                                 const std::vector<LlamaModelCatalog::Entry>& catalog = LlamaModelCatalog::all());
    // The summary model that fits, or none.
    static std::optional<LlamaModelCatalog::Entry> chooseSummaryModel(const DeviceFacts& facts,
                                                                      const std::vector<LlamaModelCatalog::Entry>& catalog);

    friend bool operator==(const DeviceVerdict&, const DeviceVerdict&) = default;
};
std::ostream& operator<<(std::ostream& os, const DeviceVerdict& verdict);
