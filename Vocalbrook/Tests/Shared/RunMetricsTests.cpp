#include <Vocalbrook/Shared/ASRPerformanceMetrics.h>
#include <Vocalbrook/Shared/ProgressEmitter.h>
#include <Vocalbrook/Shared/SystemInfo.h>

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;

TEST(ASRPerformanceMetrics, SummaryText)
{
    ASRPerformanceMetrics metrics{0.0123, 1.5, 0.25, 1.7624, 123.3f, 512.06f, std::nullopt};
    EXPECT_EQ(metrics.summary(),
              "Performance Metrics:\n- Preprocessor: 0.012s\n- Encoder: 1.500s\n- Decoder: 0.250s\n- Total: 1.762s\n"
              "- RTFx: 123.3x real-time\n- Peak Memory: 512.1 MB\n- GPU Utilization: N/A");
    metrics.gpuUtilization = 37.5f;
    EXPECT_TRUE(metrics.summary().ends_with("\n- GPU Utilization: 37.5%")) << metrics.summary();
}

TEST(ASRPerformanceMetrics, KeyedEncoding)
{
    const ASRPerformanceMetrics metrics{0.5, 1.0, 2.0, 3.5, 40.0f, 256.0f, 12.5f};
    const auto decoded = decodeMetrics(encodeMetrics(metrics));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, metrics);

    const std::string withoutGpu
        = R"({"preprocessorTime":0.5,"encoderTime":1,"decoderTime":2,"totalProcessingTime":3.5,"rtfx":40,"peakMemoryMB":256})";
    const auto optional = decodeMetrics(withoutGpu);
    ASSERT_TRUE(optional);
    EXPECT_EQ(optional->gpuUtilization, std::nullopt);
    EXPECT_EQ(encodeMetrics(*optional).find("gpuUtilization"), std::string::npos);

    EXPECT_FALSE(decodeMetrics(
        R"({"preprocessorTime":0.5,"encoderTime":1,"decoderTime":2,"totalProcessingTime":3.5,"peakMemoryMB":256})"));
    EXPECT_FALSE(decodeMetrics(
        R"({"preprocessorTime":"fast","encoderTime":1,"decoderTime":2,"totalProcessingTime":3.5,"rtfx":1,"peakMemoryMB":256})"));
    EXPECT_FALSE(decodeMetrics("[]"));
}

class HostFactsTest : public ::testing::Test {
protected:
    void write(std::string_view relative, std::string_view text)
    {
        const fs::path path = m_root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    testing::TemporaryFolder m_root;
};

TEST_F(HostFactsTest, TheHostLineReadsProcAndFallsBackForTheChip)
{
    write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    write("etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    write("proc/meminfo", "MemTotal:       16777216 kB\nMemFree:         1000 kB\n");
    write("proc/cpuinfo", "processor\t: 0\nmodel name\t: AMD Ryzen 7 7840U\n");
    SystemInfo::HostFacts facts = SystemInfo::HostFacts::read(m_root.path());
    EXPECT_EQ(facts.osVersion, "6.1.0-18-amd64 (Debian GNU/Linux 12 (bookworm))");
    facts.activeProcessorCount = 8;
    facts.processorCount = 16;
    EXPECT_EQ(SystemInfo::summary(facts),
              std::string("Linux 6.1.0-18-amd64 (Debian GNU/Linux 12 (bookworm)), arch=")
                  + SystemInfo::buildArchitecture + ", chip=AMD Ryzen 7 7840U, cores=8/16, mem=16 GB, rosetta=false");

    // No brand string: the board's model names the chip; neither: "UnknownChip".
    write("proc/cpuinfo", "processor\t: 0\nBogoMIPS\t: 108.00\n");
    write("sys/firmware/devicetree/base/model", std::string("Raspberry Pi 5 Model B Rev 1.0") + '\0');
    EXPECT_NE(
        SystemInfo::summary(SystemInfo::HostFacts::read(m_root.path())).find("chip=Raspberry Pi 5 Model B Rev 1.0,"),
        std::string::npos);
    fs::remove(m_root / "sys/firmware/devicetree/base/model");
    EXPECT_NE(SystemInfo::summary(SystemInfo::HostFacts::read(m_root.path())).find("chip=UnknownChip,"),
              std::string::npos);

    const auto live = SystemInfo::summary();
    EXPECT_TRUE(live.starts_with("Linux ")) << live;
    EXPECT_TRUE(live.ends_with(", rosetta=false")) << live;
}

TEST(SystemInfo, MemoryInTheByteCountFormattersMemoryStyle)
{
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "Zero KB"},
        {512, "512 bytes"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {1572864, "1.5 MB"},
        {17179869184ULL, "16 GB"},
        {16106127360ULL, "15 GB"},
        {1610612736ULL, "1.5 GB"},
        {1288490189ULL, "1.2 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(SystemInfo::formatMemory(bytes), text) << bytes;
}

TEST(SystemInfo, ResidentMemory)
{
    const auto current = SystemInfo::currentResidentMemoryBytes();
    const auto peak = SystemInfo::peakResidentMemoryBytes();
    ASSERT_TRUE(current && peak);
    EXPECT_GT(*current, 0u);
    EXPECT_GE(*peak, *current);
}

TEST(SystemInfo, TheHostLineIsLoggedOncePerProcess)
{
    testing::ScopedLogCapture capture;
    std::vector<std::thread> loaders;
    for (int i = 0; i < 8; ++i) loaders.emplace_back([] { SystemInfo::logOnce(AppLogger("DownloadUtils")); });
    for (auto& loader : loaders) loader.join();
    SystemInfo::logOnce(AppLogger("ASR"));
    const auto records = capture.sink().records();
    const auto lines = std::count_if(records.begin(), records.end(), [](const auto& record) {
        return record.message.starts_with("Host environment: Linux ") && record.type == UnifiedLogType::info;
    });
    EXPECT_EQ(lines, 1);
}

std::vector<double> drain(ProgressStream& stream, std::optional<ProgressFailure>* failure = nullptr)
{
    std::vector<double> values;
    while (true) {
        const auto next = stream.next();
        if (!next) {
            if (failure) *failure = next.error();
            return values;
        }
        if (!*next) return values;
        values.push_back(**next);
    }
}

TEST(ProgressEmitter, OneStreamPerRun)
{
    ProgressEmitter emitter;
    emitter.report(0.3);  // idle: nothing
    const auto stream = emitter.ensureSession();
    EXPECT_EQ(emitter.ensureSession(), stream);  // the open run is shared
    emitter.report(0.5);
    emitter.report(1.7);
    emitter.report(-0.2);
    emitter.finishSession();
    emitter.finishSession();  // idle again: nothing
    EXPECT_FALSE(emitter.isActive());
    EXPECT_EQ(drain(*stream), (std::vector<double>{0.0, 0.5, 1.0, 0.0, 1.0}));

    const auto next = emitter.ensureSession();
    EXPECT_NE(next, stream);
    emitter.report(0.25);
    emitter.failSession(ProgressFailure{"decoder failed"});
    std::optional<ProgressFailure> failure;
    EXPECT_EQ(drain(*next, &failure), (std::vector<double>{0.0, 0.25}));
    EXPECT_EQ(failure, ProgressFailure{"decoder failed"});

    emitter.failSession(ProgressFailure{"nothing open"});  // idle: only resets
    EXPECT_FALSE(emitter.isActive());
}

TEST(ProgressEmitter, AReaderOnAnotherThreadSeesTheRunInOrder)
{
    ProgressEmitter emitter;
    const auto stream = emitter.ensureSession();
    std::vector<double> seen;
    std::thread reader([&] { seen = drain(*stream); });
    for (int i = 1; i < 10; ++i) emitter.report(i / 10.0);
    emitter.finishSession();
    reader.join();
    ASSERT_EQ(seen.size(), 11u);
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

}  // namespace
}  // namespace vocalbrook
