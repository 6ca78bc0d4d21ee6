// App-audio capture against the test services' PulseAudio daemon: paplay plays known tones as
// "the other application"; the captured staging file is checked with FFTs.
#include "AppAudioCapture.h"
#include "AudioTapTestSupport.h"
#include "HostClock.h"
#include "ProcessTreeEnumerator.h"
#include "PulseConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace audiotap {
namespace {

using namespace testing;

const double toneDBFS = 20 * std::log10(0.5 / std::sqrt(2.0));  // a sine of amplitude 0.5

// Audio that "the other application" plays as the test hands it over: pacat reads it from a FIFO,
// so the test, not a guess at how long the capture needs on a busy machine, decides when a tone
// starts and when the stream ends. pacat keeps a second buffered, so a writer the machine wakes
// late does not starve the stream into gaps of its own. Either a tone from the start until `end`, or silence until
// `playTone` and the stream's end right after that tone.
class StreamFeed {
public:
    StreamFeed(const std::filesystem::path& fifo, std::optional<double> frequency) : m_fifo(fifo) {
        if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        if (frequency) m_tone = sineWave(*frequency, 1.0, 48000, 2, 0.5);
        m_continuous = frequency.has_value();
        m_thread = std::thread([this] { run(); });
    }
    ~StreamFeed() {
        m_stop = true;
        m_thread.join();
    }
    std::string playCommand(const std::optional<std::string>& sink) const {
        return "pacat --playback --raw --format=s16le --rate=48000 --channels=2 --latency-msec=1000" +
               (sink ? " --device=" + *sink : std::string()) + " < '" + m_fifo.string() + "'";
    }
    void playTone(double frequency, double seconds) {
        m_tone = sineWave(frequency, seconds, 48000, 2, 0.5);
        m_toneRequested = true;
    }
    void end() { m_ending = true; }

private:
    void run() {
        int fd = -1;
        while (fd < 0 && !m_stop) {  // no reader yet: the player waits for the go file
            fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) std::this_thread::sleep_for(10ms);
        }
        if (fd < 0) return;
        std::vector<int16_t> chunk(960 * 2);  // 20 ms
        std::size_t position = 0;
        bool playing = m_continuous;
        while (!m_stop) {
            if (!playing && m_toneRequested) playing = true;
            if (m_continuous && m_ending) break;
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                float value = 0;
                if (playing && position < m_tone.size()) value = m_tone[position++];
                if (m_continuous && position == m_tone.size()) position = 0;  // a whole number of cycles
                chunk[i] = static_cast<int16_t>(std::lrint(value * 32767));
            }
            const auto* bytes = reinterpret_cast<const char*>(chunk.data());
            std::size_t written = 0;
            while (written < chunk.size() * 2 && !m_stop) {
                const ssize_t n = ::write(fd, bytes + written, chunk.size() * 2 - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                else if (n < 0 && errno == EAGAIN) std::this_thread::sleep_for(5ms);
                else m_stop = true;  // the player went away
            }
            if (!m_continuous && playing && position >= m_tone.size()) break;
        }
        ::close(fd);  // the player drains what it has and exits
    }

    std::filesystem::path m_fifo;
    bool m_continuous = false;
    std::vector<float> m_tone;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_toneRequested{false};
    std::atomic<bool> m_ending{false};
};

class AppAudioCaptureIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(soundServerAvailable()) << "run under scripts/with-test-services";
        std::signal(SIGPIPE, SIG_IGN);  // a player that exits closes its FIFO
        m_sinkA = uniqueName("tap_a");
        m_sinkB = uniqueName("tap_b");
        m_moduleA = std::make_unique<PulseModule>("module-null-sink", std::vector<std::string>{"sink_name=" + m_sinkA});
        m_moduleB = std::make_unique<PulseModule>("module-null-sink", std::vector<std::string>{"sink_name=" + m_sinkB});
        ASSERT_TRUE(m_moduleA->loaded() && m_moduleB->loaded());
    }

    void TearDown() override {
        // Other tests play to the default sink: leave it as the test services set it up.
        runCommand({"pactl", "set-default-sink", "speakers"});
        if (m_capture) m_capture->stop();
        m_capture.reset();
        if (m_fd >= 0) ::close(m_fd);
    }

    std::filesystem::path tone(double frequency, double seconds) {
        const auto path = m_folder / ("tone_" + std::to_string(static_cast<int>(frequency)) + "_" +
                                      std::to_string(static_cast<int>(seconds * 1000)) + ".wav");
        if (!std::filesystem::exists(path)) writePcm16Wav(path, sineWave(frequency, seconds, 48000, 2, 0.5), 48000, 2);
        return path;
    }

    // A shell that waits for the go file, then runs `script`: its players are its children.
    std::unique_ptr<ChildProcess> player(const std::string& script) {
        const std::string go = (m_folder / "go").string();
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            "/bin/sh", "-c", "while [ ! -e '" + go + "' ]; do sleep 0.01; done; " + script});
    }
    void go() { std::ofstream(m_folder / "go") << ""; }

    std::unique_ptr<StreamFeed> feed(std::optional<double> frequency) {
        return std::make_unique<StreamFeed>(m_folder / ("feed" + std::to_string(m_feeds++) + ".pipe"), frequency);
    }

    void startCapture(std::vector<int32_t> pids) {
        m_staging = m_folder / "x_app16k_raw.tmp";
        m_fd = ::open(m_staging.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(m_fd, 0);
        m_capture = std::make_unique<AppAudioCapture>(std::move(pids), m_fd, 48000, 2, true, nullptr);
        const auto started = m_capture->start();
        ASSERT_TRUE(started) << started.error().userMessage();
    }

    std::vector<float> stopAndRead() {
        m_capture->stop();
        return readRawFloats(m_staging);
    }

    uint64_t bytesFor(double seconds) const { return static_cast<uint64_t>(seconds * 16000 * sizeof(float)); }

    // The sink input a process of `root`'s tree plays, once it exists.
    std::optional<uint32_t> sinkInputOf(int32_t root) {
        auto connection = PulseConnection::connect("audiotap test");
        if (!connection) return std::nullopt;
        std::optional<uint32_t> found;
        const int32_t roots[] = {root};
        waitUntil(
            [&] {
                auto inputs = (*connection)->sinkInputs();
                if (!inputs) return false;
                for (const auto& input : *inputs)
                    if (input.processID && ProcessTreeEnumerator::belongsToTree(*input.processID, roots)) found = input.index;
                return found.has_value();
            },
            10s);
        return found;
    }

    // The file must cover the time from the first frame to the last write without losing any:
    // a gap that was not filled would make it shorter than the host clock says.
    void expectContinuousTimeline(const std::vector<float>& samples) {
        const auto report = m_capture->writeReport();
        ASSERT_TRUE(report.lastSuccessfulHostSeconds);
        const double span = *report.lastSuccessfulHostSeconds - hostTicksToSeconds(m_capture->appFirstFrameTime());
        EXPECT_NEAR(static_cast<double>(samples.size()) / 16000.0, span, 0.15);
    }

    LogRecorder m_log;
    TempFolder m_folder;
    std::string m_sinkA, m_sinkB;
    std::unique_ptr<PulseModule> m_moduleA, m_moduleB;
    std::filesystem::path m_staging;
    int m_fd = -1;
    std::unique_ptr<AppAudioCapture> m_capture;
    int m_feeds = 0;
};

TEST_F(AppAudioCaptureIntegration, RecordsTheTargetsToneAtSixteenKilohertzAndNothingOfAnUnrelatedPlayer) {
    // The tone starts once the capture hears the target's stream, however long that takes.
    const auto audio = feed(std::nullopt);
    auto target = player(audio->playCommand(m_sinkA) + "; true");
    auto unrelated = player("while :; do paplay --device=" + m_sinkA + " '" + tone(1000, 1.5).string() + "'; done");
    startCapture({target->pid()});
    go();
    ASSERT_TRUE(waitUntil([&] { return m_capture->writeReport().successfulBytes > 0; }, 10s));
    audio->playTone(440, 1.5);
    ASSERT_TRUE(target->waitForExit(15s));
    const auto samples = stopAndRead();

    EXPECT_EQ(m_capture->writeReport().successfulBytes, samples.size() * sizeof(float));
    EXPECT_EQ(m_capture->actualChannels(), 2);
    const auto onset = onsetIndex(samples, 16000);
    ASSERT_TRUE(onset);
    ASSERT_GE(samples.size(), *onset + 16000);
    const auto steady = std::span(samples).subspan(*onset + 2000, 12000);
    EXPECT_NEAR(dominantFrequency(steady, 16000), 440.0, 1.0);
    EXPECT_NEAR(rmsDBFS(steady), toneDBFS, 0.5);
    EXPECT_LT(bandShareDB(steady, 16000, 1000, 30), -60.0) << "the unrelated player leaked into the capture";
    // The tone's own length: the silence the capture writes after the stream ends lasts until the
    // stop, which a busy machine delays.
    std::size_t end = samples.size();
    while (end > *onset && std::abs(samples[end - 1]) < 0.01f) --end;
    EXPECT_NEAR(static_cast<double>(end - *onset) / 16000.0, 1.5, 0.15);
}

TEST_F(AppAudioCaptureIntegration, PicksUpAStreamTheTargetOpensLaterAndFillsTheIdleTime) {
    // Each tone starts once the capture monitors its stream, however long that takes.
    const auto firstAudio = feed(std::nullopt);
    const auto secondAudio = feed(std::nullopt);
    auto target = player(firstAudio->playCommand(m_sinkA) + "; sleep 0.6; " + secondAudio->playCommand(m_sinkA) + "; true");
    startCapture({target->pid()});
    go();
    ASSERT_TRUE(waitUntil([&] { return m_capture->writeReport().successfulBytes > 0; }, 10s));
    firstAudio->playTone(440, 0.8);
    ASSERT_TRUE(waitUntil([&] { return m_log.count("Monitoring sink input") == 2; }, 15s));
    secondAudio->playTone(660, 0.8);
    ASSERT_TRUE(target->waitForExit(15s));
    const auto samples = stopAndRead();

    const auto first = onsetIndex(samples, 16000);
    ASSERT_TRUE(first);
    const auto idle = silenceIndex(samples, 16000, -80, *first);
    ASSERT_TRUE(idle);
    const auto second = onsetIndex(samples, 16000, -40, *idle);
    ASSERT_TRUE(second);
    EXPECT_GT(static_cast<double>(*second - *idle) / 16000.0, 0.5) << "the idle time between the streams is kept";
    ASSERT_GE(samples.size(), *second + 8000);
    EXPECT_NEAR(dominantFrequency(std::span(samples).subspan(*first + 1600, 8000), 16000), 440.0, 2.0);
    EXPECT_NEAR(dominantFrequency(std::span(samples).subspan(*second + 1600, 8000), 16000), 660.0, 2.0);
    expectContinuousTimeline(samples);
}

TEST_F(AppAudioCaptureIntegration, AStreamMovedToAnotherSinkTakesTheRestartPathAndKeepsTheTimeline) {
    const auto audio = feed(440);
    auto target = player(audio->playCommand(m_sinkA) + "; true");
    startCapture({target->pid()});
    go();
    const auto input = sinkInputOf(target->pid());
    ASSERT_TRUE(input);
    ASSERT_TRUE(waitUntil([&] { return m_capture->writeReport().successfulBytes > bytesFor(0.8); }, 10s));
    ASSERT_EQ(runCommand({"pactl", "move-sink-input", std::to_string(*input), m_sinkB}).status, 0);

    ASSERT_TRUE(m_log.waitFor("App audio: tap restarted (rate: ", 10s));
    EXPECT_EQ(m_log.count("App audio: tap restarted (rate: " + std::to_string(m_capture->actualSampleRate()) + " Hz)"), 1u);
    const auto changed = m_log.indexOf("App audio: default output device changed, recreating tap...");
    ASSERT_TRUE(changed);
    EXPECT_LT(*changed, *m_log.indexOf("App audio: tap restarted"));
    EXPECT_EQ(m_capture->restartState(), OutputDeviceChangeCoordinator::State::idle);
    ASSERT_TRUE(waitUntil([&] { return m_capture->monitoredStreamCount() == 1; }, 5s)) << "the moved stream is monitored on its new sink";
    const double monitoredAgain = hostSecondsNow();
    ASSERT_TRUE(waitUntil([&] { return m_capture->writeReport().lastSuccessfulHostSeconds.value_or(0) > monitoredAgain + 0.5; }, 10s));
    audio->end();
    ASSERT_TRUE(target->waitForExit(15s));
    const auto samples = stopAndRead();

    const auto onset = onsetIndex(samples, 16000);
    ASSERT_TRUE(onset);
    const auto gap = silenceIndex(samples, 16000, -80, *onset);
    ASSERT_TRUE(gap) << "the restart leaves a stretch of silence";
    const auto resumed = onsetIndex(samples, 16000, -40, *gap);
    ASSERT_TRUE(resumed) << "the tone goes on after the restart";
    EXPECT_GE(static_cast<double>(*resumed - *gap) / 16000.0, 0.4);
    ASSERT_GE(samples.size(), *resumed + 4800);
    EXPECT_NEAR(dominantFrequency(std::span(samples).subspan(*resumed + 800, 4000), 16000), 440.0, 3.0);
    expectContinuousTimeline(samples);
}

// Tests that change or depend on the server's default devices run alone (see CMakeLists.txt).
class DefaultDeviceAppCapture : public AppAudioCaptureIntegration {};

TEST_F(DefaultDeviceAppCapture, ADefaultSinkChangeRestartsOnce) {
    ASSERT_EQ(runCommand({"pactl", "set-default-sink", m_sinkA}).status, 0);
    const auto audio = feed(440);
    auto target = player(audio->playCommand(std::nullopt) + "; true");  // follows the default sink
    startCapture({target->pid()});
    go();
    ASSERT_TRUE(waitUntil([&] { return m_capture->writeReport().successfulBytes > bytesFor(0.8); }, 10s));
    ASSERT_EQ(runCommand({"pactl", "set-default-sink", m_sinkB}).status, 0);

    ASSERT_TRUE(m_log.waitFor("App audio: tap restarted", 10s));
    const uint64_t before = m_capture->writeReport().successfulBytes;
    ASSERT_TRUE(waitUntil([&] { return m_capture->writeReport().successfulBytes > before + bytesFor(0.5); }, 10s))
        << "audio keeps coming after the restart";
    EXPECT_EQ(m_log.count("App audio: tap restarted"), 1u) << "the kill and the server event are one change";
    audio->end();
    ASSERT_TRUE(target->waitForExit(15s));
    expectContinuousTimeline(stopAndRead());
}

TEST_F(AppAudioCaptureIntegration, RetargetAddsAPlayingProcessAndRefusesUnknownOnes) {
    ChildProcess idle({"/usr/bin/sleep", "30"});
    const auto audio = feed(440);
    auto playing = player(audio->playCommand(m_sinkA) + "; true");
    go();
    ASSERT_TRUE(sinkInputOf(playing->pid()));  // already playing when it is added
    startCapture({idle.pid()});
    EXPECT_EQ(m_capture->monitoredStreamCount(), 0u);

    const auto retargeted = m_capture->retarget({idle.pid(), playing->pid(), 1 << 30});
    ASSERT_TRUE(retargeted) << retargeted.error().userMessage();
    EXPECT_EQ(m_capture->pids(), (std::vector<int32_t>{idle.pid(), playing->pid(), 1 << 30}));
    EXPECT_EQ(m_capture->monitoredStreamCount(), 1u);
    ASSERT_TRUE(waitUntil([&] { return m_capture->writeReport().successfulBytes > bytesFor(0.5); }, 10s));

    const auto unknown = m_capture->retarget({1 << 30});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, AudioTapError::Kind::pidTranslation);
    EXPECT_EQ(m_capture->pids().size(), 3u);

    const auto samples = stopAndRead();
    const auto onset = onsetIndex(samples, 16000);
    ASSERT_TRUE(onset);
    EXPECT_NEAR(dominantFrequency(std::span(samples).subspan(*onset + 800, 4000), 16000), 440.0, 3.0);
    const auto afterStop = m_capture->retarget({idle.pid()});
    ASSERT_FALSE(afterStop);
    EXPECT_EQ(afterStop.error().kind, AudioTapError::Kind::notCapturing);
}

TEST_F(AppAudioCaptureIntegration, StartFailsForProcessesThatAreNotRunning) {
    m_staging = m_folder / "x_app16k_raw.tmp";
    m_fd = ::open(m_staging.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    AppAudioCapture capture({1 << 30, (1 << 30) + 1, (1 << 30) + 2}, m_fd, 48000, 2, false, nullptr);
    const auto started = capture.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().userMessage(), "Failed to translate any of 3 PIDs to audio objects");
    EXPECT_EQ(capture.monitoredStreamCount(), 0u);
}

}  // namespace
}  // namespace audiotap
