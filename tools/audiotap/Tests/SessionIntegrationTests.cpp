// A whole capture session against the test services' PulseAudio daemon: both sources, the result
// and its write reports, the microphone delay, and a staging file lost while recording.
#include "AudioCaptureSession.h"
#include "AudioTapTestSupport.h"
#include "HostClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>

namespace audiotap {
namespace {

using namespace testing;

class CaptureSessionIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(soundServerAvailable()) << "run under scripts/with-test-services";
        std::signal(SIGPIPE, SIG_IGN);
        m_sink = uniqueName("tap_session");
        m_sinkModule = std::make_unique<PulseModule>("module-null-sink", std::vector<std::string>{"sink_name=" + m_sink});
        ASSERT_TRUE(m_sinkModule->loaded());
        m_options.appOutputURL = m_folder / "20250101_120000_app16k_raw.tmp";
        m_options.micOutputURL = m_folder / "20250101_120000_mic.wav";
        m_options.debugLogging = true;
    }

    std::unique_ptr<ChildProcess> player(const std::filesystem::path& file) {
        const std::string go = (m_folder / "go").string();
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            "/bin/sh", "-c",
            "while [ ! -e '" + go + "' ]; do sleep 0.01; done; paplay --device=" + m_sink + " '" + file.string() + "'; true"});
    }
    void go() { std::ofstream(m_folder / "go") << ""; }

    std::filesystem::path toneFile(double frequency, double seconds) {
        const auto path = m_folder / ("tone" + std::to_string(static_cast<int>(frequency)) + ".wav");
        writePcm16Wav(path, sineWave(frequency, seconds, 48000, 2, 0.5), 48000, 2);
        return path;
    }

    LogRecorder m_log;
    TempFolder m_folder;
    std::string m_sink;
    std::unique_ptr<PulseModule> m_sinkModule;
    AudioCaptureSession::Options m_options;
};

TEST_F(CaptureSessionIntegration, RecordsBothSourcesAndTheReportsCountWhatWasWritten) {
    const std::string source = uniqueName("tap_session_mic");
    const auto fifo = m_folder / "mic.pipe";
    PulseModule micModule("module-pipe-source", {"source_name=" + source, "file=" + fifo.string(), "format=s16le",
                                                  "rate=16000", "channels=1"});
    ASSERT_TRUE(micModule.loaded());
    auto target = player(toneFile(440, 1.2));
    m_options.pids = {target->pid()};
    m_options.micDeviceUID = source;
    AudioCaptureSession session(m_options);
    ASSERT_TRUE(session.start());
    go();

    // The microphone: 1.2 s of a 500 Hz tone, written at a microphone's pace.
    std::thread feeder([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        const auto tone = sineWave(500, 1.2, 16000, 1, 0.5);
        std::vector<int16_t> chunk(320);
        auto next = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i + 320 <= tone.size(); i += 320) {
            for (std::size_t k = 0; k < 320; ++k) chunk[k] = static_cast<int16_t>(std::lrint(tone[i + k] * 32767));
            if (::write(fd, chunk.data(), 640) != 640) break;
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
        ::close(fd);
    });
    EXPECT_TRUE(waitUntil([&] { return session.micLevelDBFS() > -20; }, 10s)) << "the meter shows the microphone's tone";
    EXPECT_TRUE(waitUntil([&] { return session.appLevelDBFS() > -20; }, 10s)) << "the meter shows the app's tone";
    feeder.join();
    ASSERT_TRUE(target->waitForExit(15s));
    ASSERT_TRUE(waitUntil([&] { return session.micWriteReport().successfulBytes >= 1.0 * 32000; }, 10s));
    const AudioCaptureResult result = session.stop();

    EXPECT_EQ(result.appAudioFileURL, m_options.appOutputURL);
    ASSERT_EQ(result.micAudioFileURL, m_options.micOutputURL);
    EXPECT_EQ(result.actualSampleRate, 16000);
    EXPECT_EQ(result.actualChannels, 1);
    EXPECT_TRUE(result.micWasRequested);
    EXPECT_TRUE(result.micDelayWasMeasured);
    EXPECT_FALSE(result.appWriteReport.failed());
    EXPECT_FALSE(result.micWriteReport.failed());
    EXPECT_EQ(result.appWriteReport.successfulBytes, std::filesystem::file_size(result.appAudioFileURL));
    EXPECT_EQ(result.micWriteReport.successfulBytes, std::filesystem::file_size(*result.micAudioFileURL) - 44);
    ASSERT_TRUE(result.captureStartHostSeconds && result.captureStopHostSeconds);
    for (const auto* report : {&result.appWriteReport, &result.micWriteReport}) {
        ASSERT_TRUE(report->firstSuccessfulHostSeconds && report->lastSuccessfulHostSeconds);
        EXPECT_GE(*report->firstSuccessfulHostSeconds, *result.captureStartHostSeconds - 0.5);
        EXPECT_LE(*report->lastSuccessfulHostSeconds, *result.captureStopHostSeconds + 0.5);
        EXPECT_LE(*report->firstSuccessfulHostSeconds, *report->lastSuccessfulHostSeconds);
    }

    const auto app = readRawFloats(result.appAudioFileURL);
    const auto appOnset = onsetIndex(app, 16000);
    ASSERT_TRUE(appOnset && app.size() > *appOnset + 9600);
    EXPECT_NEAR(dominantFrequency(std::span(app).subspan(*appOnset + 1600, 8000), 16000), 440.0, 1.5);
    const auto mic = readWav(*result.micAudioFileURL);
    ASSERT_TRUE(mic);
    const auto micOnset = onsetIndex(mic->samples, 16000);
    ASSERT_TRUE(micOnset && mic->samples.size() > *micOnset + 9600);
    EXPECT_NEAR(dominantFrequency(std::span(mic->samples).subspan(*micOnset + 1600, 8000), 16000), 500.0, 1.5);
    EXPECT_EQ(session.appWriteReport(), CaptureWriteReport{}) << "no capture after stop";
}

// Bursts of noise at irregular times: one clear peak when two copies are cross-correlated.
std::vector<float> burstSignal(int rate, double seconds) {
    std::vector<float> mono(static_cast<std::size_t>(seconds * rate), 0.0f);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (const double start : {0.25, 0.61, 0.83, 1.37, 1.52, 2.05}) {
        const auto first = static_cast<std::size_t>(start * rate);
        for (std::size_t i = first; i < first + static_cast<std::size_t>(0.03 * rate) && i < mono.size(); ++i)
            mono[i] = noise(random);
    }
    std::vector<float> stereo(mono.size() * 2);
    for (std::size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    return stereo;
}

// The lag (in samples) at which `b` shifted later best matches `a`: a[n] ≈ b[n − lag].
long bestLag(const std::vector<float>& a, const std::vector<float>& b, long maxLag) {
    double best = -1;
    long bestAt = 0;
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        double sum = 0;
        for (std::size_t n = 0; n < a.size(); ++n) {
            const long m = static_cast<long>(n) - lag;
            if (m >= 0 && m < static_cast<long>(b.size())) sum += static_cast<double>(a[n]) * b[static_cast<std::size_t>(m)];
        }
        if (sum > best) {
            best = sum;
            bestAt = lag;
        }
    }
    return bestAt;
}

TEST_F(CaptureSessionIntegration, TheMicrophoneDelayLinesTheTwoTracksUp) {
    // The "microphone" is the monitor of the sink the target plays to: both tracks hold the same
    // audio, so after shifting by the measured delay they must coincide.
    const auto signal = m_folder / "bursts.wav";
    writePcm16Wav(signal, burstSignal(48000, 2.3), 48000, 2);
    auto target = player(signal);
    m_options.pids = {target->pid()};
    m_options.micDeviceUID = m_sink + ".monitor";
    AudioCaptureSession session(m_options);
    ASSERT_TRUE(session.start());
    go();
    ASSERT_TRUE(target->waitForExit(15s));
    ASSERT_TRUE(waitUntil([&] { return session.micWriteReport().lastSuccessfulHostSeconds.value_or(0) >
                                       session.appWriteReport().lastSuccessfulHostSeconds.value_or(1e9); },
                          5s));
    const AudioCaptureResult result = session.stop();
    ASSERT_TRUE(result.micDelayWasMeasured);

    const auto app = readRawFloats(result.appAudioFileURL);
    const auto mic = readWav(*result.micAudioFileURL);
    ASSERT_TRUE(mic);
    const double expectedLag = result.micDelay * 16000;
    const long lag = bestLag(app, mic->samples, static_cast<long>(std::abs(expectedLag)) + 4000);
    const double errorMs = (static_cast<double>(lag) - expectedLag) / 16.0;
    RecordProperty("mic_delay_error_ms", std::to_string(errorMs));
    std::cerr << "micDelay=" << result.micDelay << " s, correlation lag=" << lag << " samples, error=" << errorMs << " ms\n";
    EXPECT_LT(std::abs(errorMs), 10.0) << "the delay computed from stream timing puts the tracks within 10 ms";
}

TEST_F(CaptureSessionIntegration, AStagingFileDeletedWhileRecordingIsRecoveredFromItsDescriptor) {
    auto target = player(toneFile(440, 1.5));
    m_options.pids = {target->pid()};
    m_options.micOutputURL.reset();
    AudioCaptureSession session(m_options);
    ASSERT_TRUE(session.start());
    go();
    ASSERT_TRUE(waitUntil([&] { return session.appWriteReport().successfulBytes > 0; }, 10s));
    std::filesystem::remove(m_options.appOutputURL);
    ASSERT_TRUE(waitUntil([&] { return session.appWriteReport().pathLost; }, 5s)) << "noticed within about a second";
    ASSERT_TRUE(target->waitForExit(15s));
    const AudioCaptureResult result = session.stop();

    EXPECT_NE(result.appAudioFileURL, m_options.appOutputURL);
    EXPECT_EQ(result.appAudioFileURL.parent_path(), m_options.appOutputURL.parent_path());
    EXPECT_TRUE(result.appAudioFileURL.string().ends_with(".app.raw"));
    EXPECT_EQ(std::filesystem::file_size(result.appAudioFileURL), result.appWriteReport.successfulBytes);
    EXPECT_FALSE(std::filesystem::exists(m_options.appOutputURL));
    EXPECT_TRUE(result.appWriteReport.pathLost);
    EXPECT_FALSE(result.micAudioFileURL);
    EXPECT_FALSE(result.micWasRequested);
    EXPECT_TRUE(m_log.indexOf("Recovered audio from an unlinked or replaced staging file"));
}

TEST_F(CaptureSessionIntegration, AMicrophoneThatCannotStartLeavesAppAudioRecording) {
    auto target = player(toneFile(440, 0.6));
    m_options.pids = {target->pid()};
    m_options.micOutputURL = m_folder / "missing-folder" / "x_mic.wav";
    AudioCaptureSession session(m_options);
    ASSERT_TRUE(session.start());
    EXPECT_TRUE(m_log.indexOf(". Continuing with app audio only."));
    go();
    ASSERT_TRUE(target->waitForExit(15s));
    ASSERT_TRUE(waitUntil([&] { return session.appWriteReport().successfulBytes > 0.4 * 64000; }, 10s));
    const AudioCaptureResult result = session.stop();
    EXPECT_TRUE(result.micWasRequested);
    EXPECT_FALSE(result.micAudioFileURL);
    EXPECT_FALSE(result.micDelayWasMeasured);
    EXPECT_EQ(result.micWriteReport.failureOperation, "start");
    EXPECT_EQ(result.micWriteReport.failureCode, ENOENT);
    EXPECT_FALSE(result.micWriteReport.firstFailureHostSeconds);
    EXPECT_GT(result.appWriteReport.successfulBytes, 0u);
}

TEST_F(CaptureSessionIntegration, AnAppCaptureThatCannotStartLeavesNoStagingFile) {
    m_options.pids = {1 << 30};
    AudioCaptureSession session(m_options);
    const auto started = session.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, AudioTapError::Kind::pidTranslation);
    EXPECT_FALSE(std::filesystem::exists(m_options.appOutputURL));
    EXPECT_FALSE(std::filesystem::exists(*m_options.micOutputURL)) << "the microphone is not started";
}

}  // namespace
}  // namespace audiotap
