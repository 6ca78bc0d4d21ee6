// Microphone capture against the test services' PulseAudio daemon: each test loads its own pipe
// source and writes a known tone into its FIFO in real time.
#include "AudioTapTestSupport.h"
#include "HostClock.h"
#include "MicCaptureHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sndfile.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace audiotap {
namespace {

using namespace testing;

// Reads out what is waiting in a pipe source's FIFO. The server reads the FIFO only while a
// stream records from the source, so audio written with nobody listening waits there and would
// reach the next stream as a backlog of old sound, which a microphone never delivers.
void drainFifo(const std::filesystem::path& fifo) {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
}

// Writes a tone into a pipe source's FIFO the way a microphone delivers it, 20 ms at a time, after
// clearing out what an earlier writer left there. A pipe source has no clock of its own: audio is captured when
// it is written, so a feeder that a busy machine wakes late would leave a hole the capture rightly
// fills with silence. The feeder therefore keeps `lead` of audio in the pipe ahead of its
// schedule; a late wake-up only eats into the lead, and the capture stamps each sample with the
// time it was due to be written. Where a stream is already listening when the feeder starts, its
// opening lead arrives as one burst the capture cannot date exactly; a test that checks where
// such a start lands feeds without a lead.
class PipeFeeder {
public:
    static constexpr double defaultLead = 0.25;

    PipeFeeder(const std::filesystem::path& fifo, double frequency, double seconds, double lead = defaultLead)
        : m_fifo(fifo), m_lead(lead) {
        drainFifo(fifo);
        m_thread = std::thread([this, frequency, seconds] { run(sineWave(frequency, seconds, 16000, 1, 0.5)); });
    }
    ~PipeFeeder() {
        m_stop = true;
        m_thread.join();
    }
    // Whether the whole tone is in the pipe.
    bool done() const { return m_done; }
    // The host time the tone's first sample was due to be written: where the capture puts it.
    double startedAt() const { return m_startedAt; }

private:
    void run(const std::vector<float>& tone) {
        const int fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        std::vector<int16_t> chunk(320);  // 20 ms
        const double origin = hostSecondsNow() - m_lead;
        m_startedAt = origin;
        for (std::size_t i = 0; i + chunk.size() <= tone.size() && !m_stop; i += chunk.size()) {
            const double wait = origin + static_cast<double>(i) / 16000 - hostSecondsNow();
            if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
            for (std::size_t k = 0; k < chunk.size(); ++k) chunk[k] = static_cast<int16_t>(std::lrint(tone[i + k] * 32767));
            const auto* bytes = reinterpret_cast<const char*>(chunk.data());
            std::size_t written = 0;
            while (written < chunk.size() * 2 && !m_stop) {
                const ssize_t n = ::write(fd, bytes + written, chunk.size() * 2 - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                else if (n < 0 && errno == EAGAIN) std::this_thread::sleep_for(2ms);
                else m_stop = true;  // the source went away
            }
        }
        ::close(fd);
        m_done = true;
    }

    std::filesystem::path m_fifo;
    const double m_lead;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<double> m_startedAt{0};
};

class MicCaptureIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(soundServerAvailable()) << "run under scripts/with-test-services";
        std::signal(SIGPIPE, SIG_IGN);
        m_source = uniqueName("tap_mic");
        m_fifo = m_folder / "mic.pipe";
        m_module = std::make_unique<PulseModule>(
            "module-pipe-source", std::vector<std::string>{"source_name=" + m_source, "file=" + m_fifo.string(),
                                                           "format=s16le", "rate=16000", "channels=1"});
        ASSERT_TRUE(m_module->loaded());
        m_wav = m_folder / "x_mic.wav";
    }

    void TearDown() override {
        runCommand({"pactl", "set-default-source", "mic"});
        if (m_handler) m_handler->stop();
    }

    void start(std::optional<std::string> device, std::optional<DebugTapFault> fault = std::nullopt) {
        m_handler = std::make_unique<MicCaptureHandler>(m_wav, true,
                                                        [this](const LiveAudioBuffer& buffer) {
                                                            m_liveSamples += buffer.samples.size();
                                                            if (buffer.channelCount != 1 || buffer.sampleRate != 16000)
                                                                m_liveFormatWrong = true;
                                                        },
                                                        fault);
        const auto started = m_handler->start(std::move(device));
        ASSERT_TRUE(started) << started.error().userMessage();
    }

    bool waitForSeconds(double seconds) {
        const auto bytes = static_cast<uint64_t>(seconds * 32000);
        return waitUntil([&] { return m_handler->writeReport().successfulBytes >= bytes; }, 10s);
    }

    LogRecorder m_log;
    TempFolder m_folder;
    std::string m_source;
    std::filesystem::path m_fifo, m_wav;
    std::unique_ptr<PulseModule> m_module;
    std::unique_ptr<MicCaptureHandler> m_handler;
    std::atomic<std::size_t> m_liveSamples{0};
    std::atomic<bool> m_liveFormatWrong{false};
};

std::string bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le32(const std::string& bytes, std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

TEST_F(MicCaptureIntegration, RecordsTheSourceToAValidSixteenKilohertzWav) {
    start(m_source);
    {
        PipeFeeder feeder(m_fifo, 500, 1.5);
        ASSERT_TRUE(waitForSeconds(0.3));
        const std::string open = bytesOf(m_wav);
        EXPECT_EQ(le32(open, 4), 0u) << "sizes stay 0 while recording, so a crash is recognisable";
        EXPECT_EQ(le32(open, 40), 0u);
        EXPECT_GT(m_handler->currentLevelDBFS(), -20.0);
        ASSERT_TRUE(waitUntil([&] { return feeder.done(); }, 10s));
        ASSERT_TRUE(waitForSeconds(1.45));
    }
    m_handler->stop();
    const auto report = m_handler->writeReport();  // after the stop: a late buffer still counts

    const auto wav = readWav(m_wav);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->sampleRate, 16000);
    EXPECT_EQ(wav->channels, 1);
    EXPECT_EQ(wav->format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(wav->samples.size() * 2, report.successfulBytes);
    const std::string closed = bytesOf(m_wav);
    EXPECT_EQ(le32(closed, 40), closed.size() - 44);
    struct stat info {};
    ASSERT_EQ(::stat(m_wav.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const auto onset = onsetIndex(wav->samples, 16000);
    ASSERT_TRUE(onset);
    ASSERT_GE(wav->samples.size(), *onset + 16000);
    const auto steady = std::span(wav->samples).subspan(*onset + 1600, 16000);
    EXPECT_NEAR(dominantFrequency(steady, 16000), 500.0, 1.0);
    EXPECT_NEAR(rmsDBFS(steady), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.3);
    EXPECT_EQ(m_liveSamples.load(), wav->samples.size()) << "16 kHz mono needs no converter: every buffer goes live";
    EXPECT_FALSE(m_liveFormatWrong);
    EXPECT_NE(m_handler->firstFrameTime(), 0u);
    EXPECT_EQ(m_log.count("Mic: filled"), 0u) << "continuous audio gets no silence inserted";
}

// Tests that change or depend on the server's default devices, or write to the shared default
// microphone, run alone (see CMakeLists.txt).
class DefaultDeviceMicCapture : public MicCaptureIntegration {
protected:
    void SetUp() override {
        MicCaptureIntegration::SetUp();
        // A capture that falls back to the default microphone must not find another test's
        // leftovers there.
        if (const char* fifo = std::getenv("TALLYHOLLOW_TEST_MIC_PIPE")) drainFifo(fifo);
    }
};

TEST_F(DefaultDeviceMicCapture, LosingTheSelectedSourceFallsBackToTheDefaultOnTheSameTimeline) {
    start(m_source);
    {
        PipeFeeder feeder(m_fifo, 500, 0.8);
        ASSERT_TRUE(waitForSeconds(0.4));
        m_module->unload();
    }
    ASSERT_TRUE(m_log.waitFor("Mic: engine restarted on default device (16000 Hz)", 10s));
    EXPECT_TRUE(m_log.indexOf("Mic: engine configuration changed (format/route change)"));
    EXPECT_TRUE(m_log.indexOf("' no longer available, falling back to system default"));
    EXPECT_EQ(m_handler->selectedDeviceUID(), m_source) << "kept, so a later change can go back to it";

    const char* defaultFifo = std::getenv("TALLYHOLLOW_TEST_MIC_PIPE");
    ASSERT_TRUE(defaultFifo);
    double fedAt = 0;
    std::this_thread::sleep_for(500ms);  // the new source stays quiet for a while: a gap to fill
    {
        PipeFeeder feeder(defaultFifo, 700, 0.6, 0);  // where its first sample lands is checked below
        ASSERT_TRUE(waitUntil([&] { return feeder.done(); }, 10s));
        fedAt = feeder.startedAt();
        ASSERT_TRUE(m_log.waitFor("Mic: filled ", 10s));
    }
    const double firstFrame = hostTicksToSeconds(m_handler->firstFrameTime());
    ASSERT_TRUE(waitForSeconds(fedAt + 0.5 - firstFrame)) << "the new source's tone reaches the file";
    m_handler->stop();

    const auto wav = readWav(m_wav);
    ASSERT_TRUE(wav);
    const auto first = onsetIndex(wav->samples, 16000);
    ASSERT_TRUE(first);
    EXPECT_NEAR(dominantFrequency(std::span(wav->samples).subspan(*first + 800, 4000), 16000), 500.0, 2.0);
    const auto gap = silenceIndex(wav->samples, 16000, -80, *first);
    ASSERT_TRUE(gap);
    const auto second = onsetIndex(wav->samples, 16000, -40, *gap);
    ASSERT_TRUE(second) << "the default source's audio follows";
    EXPECT_NEAR(dominantFrequency(std::span(wav->samples).subspan(*second + 800, 4000), 16000), 700.0, 2.0);
    // The silence keeps the file on the host clock: the new audio sits where its time puts it.
    EXPECT_NEAR(static_cast<double>(*second) / 16000.0, fedAt - firstFrame, 0.1);
}

TEST_F(MicCaptureIntegration, AFailedRestartIsRetriedAndRecovers) {
    start(m_source, DebugTapFault{0.3});
    PipeFeeder feeder(m_fifo, 500, 2.0);
    ASSERT_TRUE(m_log.waitFor("Mic: engine restarted on selected device (16000 Hz)", 10s));
    const std::string sequence[] = {
        "[debug-fault] firing simulated mic device-change mid-recording",
        "[debug-fault] installing invalid (0 Hz) tap format",
        "Mic: installTap failed (",
        "Failed to restart mic after device change: Failed to install audio tap: ",
        "Mic: restart retry 1/5",
        "Mic: engine restarted on selected device (16000 Hz)",
    };
    std::size_t previous = 0;
    for (const auto& line : sequence) {
        SCOPED_TRACE(line);
        const auto at = m_log.indexOf(line);
        ASSERT_TRUE(at);
        EXPECT_GE(*at, previous);
        previous = *at;
    }
    EXPECT_EQ(m_log.count("[debug-fault] firing"), 1u);
    EXPECT_EQ(m_handler->restartRetryCount(), 0);
    EXPECT_TRUE(m_handler->isRecording());
    const uint64_t before = m_handler->writeReport().successfulBytes;
    ASSERT_TRUE(waitUntil([&] { return m_handler->writeReport().successfulBytes > before + 8000; }, 10s)) << "recording goes on";
}

TEST_F(DefaultDeviceMicCapture, GivesUpAfterFiveFailedRetriesAndKeepsWhatItRecorded) {
    // With the selected source gone and the default a sink's monitor, every restart fails.
    ASSERT_EQ(runCommand({"pactl", "set-default-source", "speakers.monitor"}).status, 0);
    start(m_source);
    {
        PipeFeeder feeder(m_fifo, 500, 0.6);
        ASSERT_TRUE(waitForSeconds(0.3));
        m_module->unload();
    }
    ASSERT_TRUE(m_log.waitFor("Mic: giving up restart after 5 failed attempts", 20s));
    for (int attempt = 1; attempt <= 5; ++attempt)
        EXPECT_EQ(m_log.count("Mic: restart retry " + std::to_string(attempt) + "/5"), 1u) << attempt;
    EXPECT_EQ(m_log.count("Failed to restart mic after device change: No microphone hardware available"), 6u);
    EXPECT_FALSE(m_handler->isRecording());
    const uint64_t kept = m_handler->writeReport().successfulBytes;
    m_handler->stop();
    const auto wav = readWav(m_wav);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->samples.size() * 2, kept);
    EXPECT_GE(kept, 0.3 * 32000);
}

TEST_F(DefaultDeviceMicCapture, StartFailsWithoutAMicrophoneOrAWritableFile) {
    ASSERT_EQ(runCommand({"pactl", "set-default-source", "speakers.monitor"}).status, 0);
    {
        MicCaptureHandler handler(m_wav, false, nullptr);
        const auto started = handler.start(std::nullopt);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().userMessage(), "No microphone hardware available");
        EXPECT_FALSE(std::filesystem::exists(m_wav));
    }
    {
        MicCaptureHandler handler(m_folder / "missing" / "x_mic.wav", false, nullptr);
        const auto started = handler.start(m_source);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().kind, AudioTapError::Kind::system);
        EXPECT_EQ(started.error().code, ENOENT);
        handler.stop();
        handler.stop();  // a second stop does nothing
    }
    {
        SCOPED_TRACE("an unknown device falls back to the default, which must be a microphone");
        ASSERT_EQ(runCommand({"pactl", "set-default-source", m_source}).status, 0);
        MicCaptureHandler handler(m_wav, false, nullptr);
        ASSERT_TRUE(handler.start("no-such-source"));
        EXPECT_TRUE(m_log.indexOf("Unknown mic device UID '<private>', using default"));
        EXPECT_EQ(handler.selectedDeviceUID(), "no-such-source");
    }
}

}  // namespace
}  // namespace audiotap
