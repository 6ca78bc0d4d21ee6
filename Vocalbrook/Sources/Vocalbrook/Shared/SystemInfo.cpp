#include "SystemInfo.h"

#include "NumberText.h"

#include <array>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

#include <unistd.h>

namespace vocalbrook::SystemInfo {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readText(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// The value of the first "key: value" line of a /proc file whose key is `key`.
std::optional<std::string> fieldOf(const std::string& text, std::string_view key)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (trimmed(std::string_view(line).substr(0, colon)) != key) continue;
        std::string value = trimmed(std::string_view(line).substr(colon + 1));
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> kilobytesField(const std::string& text, std::string_view key)
{
    const auto value = fieldOf(text, key);
    if (!value) return std::nullopt;
    std::uint64_t kilobytes = 0;
    const auto parsed = std::from_chars(value->data(), value->data() + value->size(), kilobytes);
    if (parsed.ec != std::errc()) return std::nullopt;
    return kilobytes * 1024;
}

std::optional<std::uint64_t> statusField(std::string_view key)
{
    const auto status = readText("/proc/self/status");
    if (!status) return std::nullopt;
    return kilobytesField(*status, key);
}

}  // namespace

HostFacts HostFacts::read(const fs::path& root)
{
    HostFacts facts;
    const std::string release = trimmed(readText(root / "proc/sys/kernel/osrelease").value_or(""));
    std::optional<std::string> distribution;
    if (const auto osRelease = readText(root / "etc/os-release")) {
        std::istringstream lines(*osRelease);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("PRETTY_NAME=")) continue;
            std::string value = trimmed(line.substr(12));
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
                value = value.substr(1, value.size() - 2);
            if (!value.empty()) distribution = value;
        }
    }
    facts.osVersion = release.empty() ? "unknown" : release;
    if (distribution) facts.osVersion += " (" + *distribution + ")";

    const std::string cpuinfo = readText(root / "proc/cpuinfo").value_or("");
    facts.brandString = fieldOf(cpuinfo, "model name");
    if (auto model = readText(root / "sys/firmware/devicetree/base/model")) {
        const auto end = model->find('\0');  // device-tree strings end in a NUL
        std::string value = trimmed(model->substr(0, end));
        if (!value.empty()) facts.hardwareModel = value;
    }
    if (!facts.hardwareModel) facts.hardwareModel = fieldOf(cpuinfo, "Hardware");
    if (!facts.hardwareModel) facts.hardwareModel = fieldOf(cpuinfo, "Model");

    facts.activeProcessorCount = ::sysconf(_SC_NPROCESSORS_ONLN);
    facts.processorCount = ::sysconf(_SC_NPROCESSORS_CONF);
    if (const auto meminfo = readText(root / "proc/meminfo"))
        facts.physicalMemory = kilobytesField(*meminfo, "MemTotal").value_or(0);
    return facts;
}

std::string formatMemory(std::uint64_t bytes)
{
    if (bytes == 0) return "Zero KB";
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr std::array<const char*, 5> units = {"KB", "MB", "GB", "TB", "PB"};
    static constexpr std::array<int, 5> decimals = {0, 1, 2, 2, 2};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    std::string text = numbertext::fixed(value, decimals[unit]);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text + " " + units[unit];
}

std::string summary(const HostFacts& facts)
{
    const std::string chip = facts.brandString ? *facts.brandString : facts.hardwareModel.value_or("UnknownChip");
    return "Linux " + facts.osVersion + ", arch=" + buildArchitecture + ", chip=" + chip
        + ", cores=" + std::to_string(facts.activeProcessorCount) + "/" + std::to_string(facts.processorCount)
        + ", mem=" + formatMemory(facts.physicalMemory) + ", rosetta=false";
}

std::string summary()
{
    return summary(HostFacts::read());
}

std::optional<std::uint64_t> currentResidentMemoryBytes()
{
    return statusField("VmRSS");
}

std::optional<std::uint64_t> peakResidentMemoryBytes()
{
    return statusField("VmHWM");
}

namespace {

// The process-wide reporter: the host line goes out once per process.
struct SystemInfoReporter {
    std::mutex lock;
    bool didLog = false;
};

SystemInfoReporter& reporter()
{
    static SystemInfoReporter shared;
    return shared;
}

}  // namespace

void logOnce(const AppLogger& logger)
{
    SystemInfoReporter& shared = reporter();
    {
        const std::lock_guard guard(shared.lock);
        if (shared.didLog) return;
        shared.didLog = true;
    }
    logger.info("Host environment: " + summary());
}

}  // namespace vocalbrook::SystemInfo
