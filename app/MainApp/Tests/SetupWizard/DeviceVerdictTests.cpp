#include "SetupWizard/DeviceVerdict.h"
#include "SetupWizard/SetupPagePresentation.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

constexpr std::int64_t gib = DeviceVerdict::gib;

LlamaModelCatalog::Entry chat(std::string id, std::int64_t bytes, std::string size = "3 GB")
{
    LlamaModelCatalog::Entry entry;
    entry.id = std::move(id);
    entry.role = LlamaModelCatalog::Role::chat;
    entry.bytes = bytes;
    entry.sizeGB = std::move(size);
    return entry;
}

const std::vector<LlamaModelCatalog::Entry> catalog {
    chat("gemma4:e2b-it-qat", 3 * gib, "3.2 GB"),
    chat("gemma4:e4b-it-qat", 5 * gib, "5.4 GB"),
    chat("tiny-a", 1 * gib, "1.1 GB"),
    chat("tiny-b", 1 * gib, "1.1 GB"),
};

DeviceFacts nativeFacts(std::int64_t memory, std::optional<std::int64_t> freeDisk = std::nullopt)
{
    DeviceFacts facts;
    facts.chipName = "Test CPU";
    facts.architecture = "x86_64";
    facts.hasAVX2 = true;
    facts.hasFMA = true;
    facts.cpuCount = 8;
    facts.memoryBytes = memory;
    facts.freeDiskBytes = freeDisk;
    return facts;
}

DeviceFacts slowFacts(std::int64_t memory)
{
    DeviceFacts facts = nativeFacts(memory);
    facts.hasAVX2 = false;
    return facts;
}

}  // namespace

TEST(DeviceVerdict, DecisionTable)
{
    using S = CapabilityStatus;
    using D = ProcessingDepth;
    struct Case {
        const char* name;
        DeviceFacts facts;
        std::vector<LlamaModelCatalog::Entry> entries;
        S transcript;
        S summary;
        D depth;
        std::optional<std::string> model;
        SummaryLimit limit = SummaryLimit::none;
    };
    const std::int64_t e4b = 5 * gib, e2b = 3 * gib;
    const Case cases[] = {
        {"8 GiB native", nativeFacts(8 * gib), catalog, S::ready, S::tight, D::protocolFull, "gemma4:e2b-it-qat"},
        {"8 GiB less a byte", nativeFacts(8 * gib - 1), catalog, S::ready, S::unavailable, D::speakers, std::nullopt,
         SummaryLimit::memory},
        {"16 GiB native prefers e4b", nativeFacts(16 * gib), catalog, S::ready, S::afterDownload, D::protocolFull,
         "gemma4:e4b-it-qat"},
        {"16 GiB less a byte prefers e2b", nativeFacts(16 * gib - 1), catalog, S::ready, S::tight, D::protocolFull,
         "gemma4:e2b-it-qat"},
        {"16 GiB not native", slowFacts(16 * gib), catalog, S::tight, S::tight, D::protocolFull, "gemma4:e4b-it-qat"},
        {"below 8 GiB not native", slowFacts(4 * gib), catalog, S::tight, S::unavailable, D::speakers, std::nullopt,
         SummaryLimit::memory},
        {"free space exactly model + 4 GiB keeps it", nativeFacts(16 * gib, e4b + 4 * gib), catalog, S::ready,
         S::afterDownload, D::protocolFull, "gemma4:e4b-it-qat"},
        {"one byte less falls to the smallest, the earlier of equals", nativeFacts(16 * gib, e4b + 4 * gib - 1),
         catalog, S::ready, S::afterDownload, D::protocolFull, "tiny-a"},
        {"smallest does not fit either", nativeFacts(16 * gib, 1 * gib + 4 * gib - 1), catalog, S::ready,
         S::unavailable, D::speakers, std::nullopt, SummaryLimit::disk},
        {"e2b room exactly", nativeFacts(8 * gib, e2b + 4 * gib), catalog, S::ready, S::tight, D::protocolFull,
         "gemma4:e2b-it-qat"},
        {"no free-space reading keeps the preferred", nativeFacts(32 * gib, std::nullopt),
         {chat("gemma4:e4b-it-qat", 900 * gib)}, S::ready, S::afterDownload, D::protocolFull, "gemma4:e4b-it-qat"},
        {"no preferred id: no fallback", nativeFacts(16 * gib), {chat("tiny-a", 1)}, S::ready, S::unavailable,
         D::speakers, std::nullopt, SummaryLimit::noModel},
        {"shipped catalogue pins no summary model", nativeFacts(16 * gib), {}, S::ready, S::unavailable, D::speakers,
         std::nullopt, SummaryLimit::noModel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceVerdict verdict = DeviceVerdict::compute(c.facts, c.entries);
        EXPECT_EQ(verdict.recording, S::ready);
        EXPECT_EQ(verdict.transcript, c.transcript);
        EXPECT_EQ(verdict.summary, c.summary);
        EXPECT_EQ(verdict.recommendedDepth, c.depth);
        EXPECT_EQ(verdict.recommendedChatModelID, c.model);
        EXPECT_EQ(verdict.summaryLimit, c.limit);
        EXPECT_EQ(DeviceVerdict::compute(c.facts, c.entries), verdict);
    }
}

TEST(DeviceFacts, NativeNeedsTheInstructionsAndFourCPUs)
{
    struct Case {
        const char* architecture;
        bool avx2, fma;
        int cpus;
        bool native;
    };
    const Case cases[] = {
        {"x86_64", true, true, 4, true},   {"x86_64", false, true, 8, false}, {"x86_64", true, false, 8, false},
        {"x86_64", true, true, 3, false},  {"aarch64", false, false, 4, true}, {"aarch64", false, false, 3, false},
        {"riscv64", true, true, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.architecture) + " cpus " + std::to_string(c.cpus));
        DeviceFacts facts;
        facts.architecture = c.architecture;
        facts.hasAVX2 = c.avx2;
        facts.hasFMA = c.fma;
        facts.cpuCount = c.cpus;
        EXPECT_EQ(facts.isNative(), c.native);
    }
}

TEST(DeviceFacts, SummaryLine)
{
    const QLocale c(QLocale::C);
    DeviceFacts facts = nativeFacts(16 * gib - 1);
    EXPECT_EQ(facts.summaryLine(c), "Test CPU \u00B7 15 GB memory");
    facts.memoryBytes = 16 * gib;
    facts.freeDiskBytes = 120'000'000'000;
    EXPECT_EQ(facts.summaryLine(c), "Test CPU \u00B7 16 GB memory \u00B7 120 GB free space");
}

namespace {

struct Fixture {
    TemporaryFolder root;

    void write(const std::string& relative, const std::string& text)
    {
        const auto path = root.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    DeviceFactsSources sources(int cpus = 8, std::optional<std::int64_t> free = 50'000'000'000) const
    {
        DeviceFactsSources s;
        s.root = root.path();
        s.machine = [] { return std::string("x86_64"); };
        s.kernelRelease = [] { return std::string("6.1.0-18-amd64"); };
        s.cpuCount = [cpus] { return cpus; };
        s.diskSpace = DiskSpace([free](const std::filesystem::path&) { return VolumeCapacities {std::nullopt, free}; });
        s.dataDir = root.path();
        return s;
    }
};

const std::string cpuinfoWith(const std::string& flags)
{
    return "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\nflags\t\t: " + flags +
           "\n\nprocessor\t: 1\nmodel name\t: Second Name\nflags\t\t: fpu\n";
}

}  // namespace

TEST(DeviceFacts, ReadsFixtureFiles)
{
    struct Case {
        const char* name;
        std::string flags;
        int cpus;
        std::optional<std::string> memoryMax;  // none: no cgroup file
        std::int64_t memory;
        bool native;
    };
    const std::int64_t total = 16'384'000LL * 1024;
    const Case cases[] = {
        {"avx2 and fma, 8 CPUs", "fpu avx2 sse fma", 8, std::nullopt, total, true},
        {"no avx2", "fpu sse fma", 8, std::nullopt, total, false},
        {"3 CPUs", "avx2 fma", 3, std::nullopt, total, false},
        {"memory.max max", "avx2 fma", 8, "max\n", total, true},
        {"memory.max a number caps", "avx2 fma", 8, "4294967296\n", 4294967296, true},
        {"memory.max above the machine", "avx2 fma", 8, "99999999999999\n", total, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        fixture.write("proc/cpuinfo", cpuinfoWith(c.flags));
        fixture.write("proc/meminfo", "MemTotal:       16384000 kB\nMemFree:         1000 kB\n");
        fixture.write("proc/self/cgroup", "0::/user.slice/app.scope\n");
        if (c.memoryMax) {
            fixture.write("sys/fs/cgroup/user.slice/app.scope/memory.max", *c.memoryMax);
        }
        const DeviceFacts facts = DeviceFacts::read(fixture.sources(c.cpus));
        EXPECT_EQ(facts.chipName, "Intel(R) Xeon(R) CPU @ 2.20GHz");
        EXPECT_EQ(facts.osVersion, "6.1.0");
        EXPECT_EQ(facts.memoryBytes, c.memory);
        EXPECT_EQ(facts.freeDiskBytes, 50'000'000'000);
        EXPECT_EQ(facts.isNative(), c.native);
    }
}

TEST(DeviceFacts, MissingFilesTakeFallbacks)
{
    Fixture fixture;
    fixture.write("proc/cpuinfo", "processor\t: 0\nFeatures\t: fp asimd\n");  // Arm: no model name
    DeviceFactsSources sources = fixture.sources(4, std::nullopt);
    sources.kernelRelease = [] { return std::string("5.10"); };
    const DeviceFacts facts = DeviceFacts::read(sources);
    EXPECT_EQ(facts.chipName, "Unknown processor");
    EXPECT_EQ(facts.memoryBytes, 0);
    EXPECT_EQ(facts.freeDiskBytes, std::nullopt);
    EXPECT_EQ(facts.osVersion, "5.10");
}

TEST(DeviceFacts, LiveReadsThisMachine)
{
    TemporaryFolder data;
    const DeviceFacts facts = DeviceFacts::live(data.path());
    EXPECT_GT(facts.memoryBytes, 0);
    EXPECT_GE(facts.cpuCount, 1);
    EXPECT_TRUE(facts.freeDiskBytes.has_value());
    EXPECT_FALSE(facts.osVersion.empty());
}

TEST(SetupDevicePresentation, OnlyTheSummaryRowNamesADownloadSize)
{
    DeviceVerdict verdict;
    verdict.recording = CapabilityStatus::afterDownload;
    verdict.transcript = CapabilityStatus::ready;
    verdict.summary = CapabilityStatus::afterDownload;
    verdict.recommendedChatModelID = "gemma4:e4b-it-qat";
    auto rows = SetupDevicePresentation::rows(verdict, catalog);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].detail, "Works well here, after a one-time download");
    EXPECT_EQ(rows[1].detail, "Ready now");
    EXPECT_EQ(rows[2].detail, "Works well here, after a one-time 5.4 GB download");

    verdict.recommendedChatModelID = "not-in-catalogue";
    rows = SetupDevicePresentation::rows(verdict, catalog);
    EXPECT_EQ(rows[2].detail, "Works well here, after a one-time download");
}

// A computer with plenty of memory is never told it lacks memory.
TEST(SetupDevicePresentation, AnUnavailableSummaryNamesWhatIsMissing)
{
    const struct {
        DeviceFacts facts;
        std::vector<LlamaModelCatalog::Entry> entries;
        const char* detail;
    } cases[] = {
        {nativeFacts(4 * gib), catalog, "Needs more memory than this computer has"},
        {nativeFacts(16 * gib, 2 * gib), catalog, "Needs more free disk space than this computer has"},
        {nativeFacts(24 * gib), {}, "No on-device model in this version; choose a language model in Settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        const auto rows = SetupDevicePresentation::rows(DeviceVerdict::compute(c.facts, c.entries), c.entries);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[2].status, CapabilityStatus::unavailable);
        EXPECT_EQ(rows[2].detail, c.detail);
    }
}
