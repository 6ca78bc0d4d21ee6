// The app-audio write path and the microphone's WAV writer, on real files.
#include "AppAudioWriter.h"
#include "AudioTapTestSupport.h"
#include "HostClock.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audiotap {
namespace {

using testing::TempFolder;

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// One monitor stream of 48 kHz stereo tone in 40 ms buffers, as the capture hands it over.
void feedStream(AppAudioWriter& writer, uint64_t key, double startSeconds, double seconds, double frequency = 440) {
    const auto tone = testing::sineWave(frequency, seconds, 48000, 2, 0.5);
    const std::size_t block = 1920 * 2;
    for (std::size_t i = 0; i < tone.size(); i += block) {
        const double host = startSeconds + static_cast<double>(i / 2) / 48000.0;
        writer.addStreamData(key, secondsToMachTicks(host), std::span(tone).subspan(i, std::min(block, tone.size() - i)),
                             48000, secondsToMachTicks(host + 0.04));
    }
}

TEST(AppAudioWriter, WritesTheMixAsSixteenKilohertzMonoFloatsAndCountsEveryByte) {
    TempFolder folder;
    const auto path = folder / "x_app16k_raw.tmp";
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
    std::size_t liveSamples = 0;
    bool liveFormatRight = true;
    AppAudioWriter writer(fd.get(), false, [&](const LiveAudioBuffer& buffer) {
        liveSamples += buffer.samples.size();
        liveFormatRight = liveFormatRight && buffer.channelCount == 1 && buffer.sampleRate == 16000;
    });
    writer.setActualSampleRate(48000);
    writer.configure(48000, 2);
    feedStream(writer, 1, 200.0, 1.0);
    feedStream(writer, 2, 201.5, 0.5, 880);  // a second stream after an idle half second
    writer.finish();

    const auto samples = testing::readRawFloats(path);
    const auto report = writer.writeReport();
    EXPECT_EQ(report.successfulBytes, samples.size() * sizeof(float));
    EXPECT_FALSE(report.failed());
    EXPECT_NEAR(static_cast<double>(samples.size()), 2.0 * 16000, 4.0);
    EXPECT_NEAR(testing::dominantFrequency(std::span(samples).subspan(1600, 12800), 16000), 440.0, 1.0);
    EXPECT_NEAR(testing::rmsDBFS(std::span(samples).subspan(1600, 12800)), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.2);
    EXPECT_LT(testing::rmsDBFS(std::span(samples).subspan(17600, 4800)), -80.0);  // the idle stretch
    EXPECT_NEAR(testing::dominantFrequency(std::span(samples).subspan(24800, 6400), 16000), 880.0, 2.0);
    EXPECT_EQ(writer.firstFrameTime(), secondsToMachTicks(200.0));
    EXPECT_EQ(writer.actualChannels(), 2);
    ASSERT_TRUE(report.firstSuccessfulHostSeconds);
    EXPECT_GE(*report.firstSuccessfulHostSeconds, 200.0);
    EXPECT_LE(*report.lastSuccessfulHostSeconds, 202.0);
    EXPECT_TRUE(liveFormatRight);
    // Every converted sample of audio (not the silence) reaches the live sink, but for the few
    // milliseconds the converter still held when the writer finished.
    EXPECT_LE(liveSamples, 24000u);
    EXPECT_GE(liveSamples, 24000u - 1600u);
    EXPECT_GT(writer.currentLevelDBFS(), -120.0);  // just published
}

// Runs `body` with the process's file-size limit set, so writes past `bytes` fail with EFBIG
// (SIGXFSZ ignored) exactly as a full disk would, and puts the limit back.
template <class Body>
void withFileSizeLimit(rlim_t bytes, Body body) {
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
    body();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
}

TEST(AppAudioWriter, AFullDiskKeepsTheFirstFailureWhileTheLiveSinkGoesOn) {
    struct Case {
        const char* name;
        std::optional<rlim_t> fileSizeLimit;  // none: write to /dev/full
        uint64_t expectedBytes;
        int expectedCode;
        bool failureTimeKnown;
    };
    // 16 kHz mono buffers of 400 samples (1,600 bytes) pass the resampler unchanged.
    const Case cases[] = {
        {"nothing of the first buffer fits", std::nullopt, 0, ENOSPC, true},
        {"part of the first buffer fits", 1000, 1000, EFBIG, false},
        {"the silence after a gap is the first write to fail", 1600, 1600, EFBIG, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto path = folder / "full.raw";
        Fd fd(c.fileSizeLimit ? ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600) : ::open("/dev/full", O_WRONLY));
        ASSERT_GE(fd.get(), 0);
        int liveBuffers = 0;
        AppAudioWriter writer(fd.get(), false, [&](const LiveAudioBuffer&) { ++liveBuffers; });
        writer.setActualSampleRate(16000);
        writer.configure(16000, 1);
        const std::vector<float> buffer(400, 0.25f);
        auto feed = [&] {
            writer.addStreamData(1, secondsToMachTicks(10.0), buffer, 16000, secondsToMachTicks(10.0));
            writer.addStreamData(1, secondsToMachTicks(11.0), buffer, 16000, secondsToMachTicks(11.0));  // after a 1 s gap
            writer.addStreamData(1, secondsToMachTicks(11.025), buffer, 16000, secondsToMachTicks(11.025));
        };
        if (c.fileSizeLimit)
            withFileSizeLimit(*c.fileSizeLimit, feed);
        else
            feed();
        const auto report = writer.writeReport();
        EXPECT_EQ(report.successfulBytes, c.expectedBytes);
        EXPECT_EQ(report.failureOperation, "write");
        EXPECT_EQ(report.failureCode, c.expectedCode);
        EXPECT_EQ(report.firstFailureHostSeconds.has_value(), c.failureTimeKnown);
        if (c.failureTimeKnown) {
            EXPECT_DOUBLE_EQ(*report.firstFailureHostSeconds, 10.0);
        }
        EXPECT_EQ(liveBuffers, 3) << "the live sink is fed whether or not the write worked";
    }
}

uint32_t le32(const std::string& bytes, std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WavWriter, SizesStayZeroUntilCloseThenDescribeTheData) {
    TempFolder folder;
    const auto path = folder / "x_mic.wav";
    auto writer = WavWriter::create(path);
    ASSERT_TRUE(writer) << writer.error().userMessage();
    ASSERT_TRUE(writer->write(testing::sineWave(300, 0.0625, 16000, 1, 0.5)));  // 1000 frames
    ASSERT_TRUE(writer->writeSilence(24));

    std::string open = fileBytes(path);
    ASSERT_EQ(open.size(), 44u + 2048u);
    EXPECT_EQ(open.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(open, 4), 0u) << "an unfinished file keeps its sizes at 0";
    EXPECT_EQ(open.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(open, 24), 16000u);
    EXPECT_EQ(le32(open, 28), 32000u);
    EXPECT_EQ(open.substr(36, 4), "data");
    EXPECT_EQ(le32(open, 40), 0u);

    ASSERT_TRUE(writer->close());
    const std::string closed = fileBytes(path);
    EXPECT_EQ(le32(closed, 4), 36u + 2048u);
    EXPECT_EQ(le32(closed, 40), 2048u);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto read = testing::readWav(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->sampleRate, 16000);
    EXPECT_EQ(read->channels, 1);
    EXPECT_EQ(read->format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(read->samples.size(), 1024u);
}

TEST(WavWriter, ClampsAndRoundsToSixteenBits) {
    TempFolder folder;
    const auto path = folder / "clamp.wav";
    auto writer = WavWriter::create(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write(std::vector<float>{1.5f, -1.5f, 0.5f, -0.25f, std::nanf("")}));
    ASSERT_TRUE(writer->close());
    const std::string bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), 44u + 10u);
    const int16_t expected[] = {32767, -32767, 16384, -8192, 0};
    for (std::size_t i = 0; i < 5; ++i) {
        int16_t value = 0;
        std::memcpy(&value, bytes.data() + 44 + 2 * i, 2);
        EXPECT_EQ(value, expected[i]) << i;
    }
}

TEST(WavWriter, NeverOverwritesAnExistingFile) {
    TempFolder folder;
    const auto path = folder / "taken.wav";
    std::ofstream(path) << "keep me";
    const auto writer = WavWriter::create(path);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().code, EEXIST);
    EXPECT_EQ(fileBytes(path), "keep me");
}

}  // namespace
}  // namespace audiotap
