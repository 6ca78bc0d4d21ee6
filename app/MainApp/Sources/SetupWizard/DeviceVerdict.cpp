#include "SetupWizard/DeviceVerdict.h"

#include <QString>

#include <sched.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <ostream>
#include <sstream>

namespace {

std::string readSmallFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// "key<TAB>: value" lines of cpuinfo and meminfo.
std::optional<std::string> firstValue(const std::string& text, std::string_view key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        if (trimmed(std::string_view(line).substr(0, colon)) == key) {
            return trimmed(std::string_view(line).substr(colon + 1));
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> parseInt(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

namespace DeviceFactsParsing {

std::optional<std::string> firstModelName(const std::string& cpuinfo)
{
    auto name = firstValue(cpuinfo, "model name");
    if (!name || name->empty()) {
        return std::nullopt;
    }
    return name;
}

std::vector<std::string> cpuFlags(const std::string& cpuinfo)
{
    auto line = firstValue(cpuinfo, "flags");
    if (!line) {
        line = firstValue(cpuinfo, "Features");
    }
    std::vector<std::string> flags;
    if (line) {
        std::istringstream words(*line);
        for (std::string word; words >> word;) {
            flags.push_back(word);
        }
    }
    return flags;
}

std::optional<std::int64_t> memTotalBytes(const std::string& meminfo)
{
    const auto value = firstValue(meminfo, "MemTotal");
    if (!value) {
        return std::nullopt;
    }
    std::string_view text = *value;
    if (text.ends_with("kB")) {
        text.remove_suffix(2);
    }
    const auto kib = parseInt(trimmed(text));
    if (!kib) {
        return std::nullopt;
    }
    return *kib * 1024;
}

std::optional<std::int64_t> cgroupLimit(const std::string& memoryMax)
{
    return parseInt(trimmed(memoryMax));
}

std::optional<std::string> cgroupPath(const std::string& selfCgroup)
{
    std::istringstream lines(selfCgroup);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("0::")) {
            return line.substr(3);
        }
    }
    return std::nullopt;
}

std::string kernelVersion(const std::string& release)
{
    // "6.1.0-18-amd64" → "6.1.0"; a release with fewer numbers gives what it has.
    std::string version;
    std::size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        const std::size_t start = at;
        while (at < release.size() && std::isdigit(static_cast<unsigned char>(release[at]))) {
            ++at;
        }
        if (at == start) {
            break;
        }
        if (!version.empty()) {
            version += '.';
        }
        version += release.substr(start, at - start);
        if (at >= release.size() || release[at] != '.') {
            break;
        }
        ++at;
    }
    return version;
}

}  // namespace DeviceFactsParsing

DeviceFactsSources DeviceFactsSources::system(std::filesystem::path dataDir)
{
    DeviceFactsSources sources;
    sources.machine = [] {
        utsname name {};
        return ::uname(&name) == 0 ? std::string(name.machine) : std::string();
    };
    sources.kernelRelease = [] {
        utsname name {};
        return ::uname(&name) == 0 ? std::string(name.release) : std::string();
    };
    sources.cpuCount = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        return ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
    };
    sources.dataDir = std::move(dataDir);
    return sources;
}

bool DeviceFacts::isNative() const
{
    if (cpuCount < 4) {
        return false;
    }
    if (architecture == "aarch64") {
        return true;
    }
    return architecture == "x86_64" && hasAVX2 && hasFMA;
}

std::string DeviceFacts::summaryLine(const QLocale& locale) const
{
    static constexpr std::string_view separator = " \u00B7 ";
    std::string line = chipName;
    line += separator;
    line += std::to_string(memoryBytes / DeviceVerdict::gib) + " GB memory";
    if (freeDiskBytes) {
        line += separator;
        line += locale.formattedDataSize(*freeDiskBytes, 0, QLocale::DataSizeSIFormat).toStdString() + " free space";
    }
    return line;
}

DeviceFacts DeviceFacts::read(const DeviceFactsSources& sources)
{
    using namespace DeviceFactsParsing;
    DeviceFacts facts;
    if (sources.kernelRelease) {
        facts.osVersion = kernelVersion(sources.kernelRelease());
    }
    const std::string cpuinfo = readSmallFile(sources.root / "proc/cpuinfo");
    if (auto name = firstModelName(cpuinfo)) {
        facts.chipName = std::move(*name);
    }
    const auto flags = cpuFlags(cpuinfo);
    const auto has = [&flags](std::string_view flag) { return std::ranges::find(flags, flag) != flags.end(); };
    facts.hasAVX2 = has("avx2");
    facts.hasFMA = has("fma");
    if (sources.machine) {
        facts.architecture = sources.machine();
    }
    if (sources.cpuCount) {
        facts.cpuCount = sources.cpuCount();
    }
    facts.memoryBytes = memTotalBytes(readSmallFile(sources.root / "proc/meminfo")).value_or(0);
    if (const auto path = cgroupPath(readSmallFile(sources.root / "proc/self/cgroup"))) {
        const std::filesystem::path relative = std::filesystem::path(*path).relative_path();
        if (const auto limit = cgroupLimit(readSmallFile(sources.root / "sys/fs/cgroup" / relative / "memory.max"))) {
            facts.memoryBytes = facts.memoryBytes > 0 ? std::min(facts.memoryBytes, *limit) : *limit;
        }
    }
    if (!sources.dataDir.empty()) {
        const VolumeCapacities capacities = sources.diskSpace.read(sources.dataDir);
        facts.freeDiskBytes = DiskSpace::effectiveAvailable(capacities.important, capacities.plain);
    }
    return facts;
}

DeviceFacts DeviceFacts::live(const std::filesystem::path& dataDir)
{
    return read(DeviceFactsSources::system(dataDir));
}

std::string_view toString(CapabilityStatus status) noexcept
{
    switch (status) {
    case CapabilityStatus::ready:
        return "ready";
    case CapabilityStatus::afterDownload:
        return "afterDownload";
    case CapabilityStatus::tight:
        return "tight";
    case CapabilityStatus::unavailable:
        return "unavailable";
    }
    return "unavailable";
}

std::ostream& operator<<(std::ostream& os, CapabilityStatus status)
{
    return os << toString(status);
}

std::ostream& operator<<(std::ostream& os, const DeviceVerdict& verdict)
{
    return os << "DeviceVerdict(recording=" << verdict.recording << " transcript=" << verdict.transcript
              << " summary=" << verdict.summary << " depth=" << processingDepthRawValue(verdict.recommendedDepth)
              << " model=" << verdict.recommendedChatModelID.value_or("none") << ")";
}

std::optional<LlamaModelCatalog::Entry> DeviceVerdict::chooseSummaryModel(
    const DeviceFacts& facts, const std::vector<LlamaModelCatalog::Entry>& catalog)
{
    const auto fits = [&facts](const LlamaModelCatalog::Entry& entry) {
        return !facts.freeDiskBytes || *facts.freeDiskBytes >= entry.bytes + diskHeadroom;
    };
    const std::string_view preferredID = facts.memoryBytes >= largeModelMemory ? largeModelID : smallModelID;
    const auto preferred = LlamaModelCatalog::entry(preferredID, catalog);
    if (!preferred) {
        return std::nullopt;  // no fallback when the catalogue lacks the preferred model
    }
    if (fits(*preferred)) {
        return preferred;
    }
    // Only the single smallest chat model is tried; the earlier one wins a tie.
    const auto chats = LlamaModelCatalog::chatModels(catalog);
    const auto smallest = std::ranges::min_element(chats, {}, &LlamaModelCatalog::Entry::bytes);
    if (smallest == chats.end() || !fits(*smallest)) {
        return std::nullopt;
    }
    return *smallest;
}

DeviceVerdict DeviceVerdict::compute(const DeviceFacts& facts, const std::vector<LlamaModelCatalog::Entry>& catalog)
{
    const bool native = facts.isNative();
    DeviceVerdict verdict;
    verdict.recording = CapabilityStatus::ready;
    verdict.transcript = native ? CapabilityStatus::ready : CapabilityStatus::tight;
    const auto model = chooseSummaryModel(facts, catalog);
    if (facts.memoryBytes < summaryMemoryFloor || !model) {
        verdict.summary = CapabilityStatus::unavailable;
        verdict.recommendedDepth = ProcessingDepth::speakers;
        const std::string_view preferredID = facts.memoryBytes >= largeModelMemory ? largeModelID : smallModelID;
        verdict.summaryLimit = facts.memoryBytes < summaryMemoryFloor             ? SummaryLimit::memory
                               : LlamaModelCatalog::entry(preferredID, catalog) ? SummaryLimit::disk
                                                                                 : SummaryLimit::noModel;
        return verdict;
    }
    verdict.recommendedDepth = ProcessingDepth::protocolFull;
    verdict.recommendedChatModelID = model->id;
    verdict.summary = native && facts.memoryBytes >= largeModelMemory ? CapabilityStatus::afterDownload
                                                                      : CapabilityStatus::tight;
    return verdict;
}
