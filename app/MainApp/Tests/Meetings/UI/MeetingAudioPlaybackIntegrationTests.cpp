#include "Meetings/UI/MeetingAudioPlayer.h"

#include "Meetings/Playback/AudioSinkOutput.h"

#include "StoreTestSupport.h"
#include "ProcessOutput.h"
#include "TemporaryFolder.h"
#include "Vault/SealedArtifactFile.h"
#include "Vault/VaultKeyProvider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <numbers>

using namespace storetest;

namespace {

// Mono 16-bit frames of the raw capture of the test sink's monitor.
std::vector<float> samples(const QByteArray& raw)
{
    std::vector<float> out(std::size_t(raw.size()) / 2);
    const auto* data = reinterpret_cast<const std::int16_t*>(raw.constData());
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = float(data[i]) / 32768.0f;
    }
    return out;
}

// Goertzel power of one frequency, relative to the signal's power.
double relativePower(const std::vector<float>& x, double frequency, double rate)
{
    const double w = 2 * std::numbers::pi * frequency / rate;
    double s1 = 0, s2 = 0, energy = 0;
    for (const float v : x) {
        const double s0 = v + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += double(v) * v;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return energy > 0 ? power / (energy * double(x.size()) / 2) : 0;
}

// A 100 ms window at the capture's rate, and whether it holds sound above a floor.
bool isLoud(const std::vector<float>& x)
{
    double sum = 0;
    for (const float v : x) {
        sum += double(v) * v;
    }
    return !x.empty() && std::sqrt(sum / double(x.size())) > 0.05;
}

// The median share of one frequency over the loud 100 ms windows. Window by window: over the
// whole capture, the silence around the tone and the pause (a gap after which the tone goes on
// at another phase, so the two halves partly cancel) would make the share vary from run to run.
double medianLoudShare(const std::vector<float>& x, double frequency, double rate, std::size_t& loudWindows)
{
    const std::size_t window = std::size_t(rate / 10);
    std::vector<double> shares;
    for (std::size_t start = 0; start + window <= x.size(); start += window) {
        const std::vector<float> part(x.begin() + std::ptrdiff_t(start), x.begin() + std::ptrdiff_t(start + window));
        if (isLoud(part)) {
            shares.push_back(relativePower(part, frequency, rate));
        }
    }
    loudWindows = shares.size();
    if (shares.empty()) {
        return 0;
    }
    std::nth_element(shares.begin(), shares.begin() + std::ptrdiff_t(shares.size() / 2), shares.end());
    return shares[shares.size() / 2];
}

// How long the capture holds sound above a floor, in seconds.
double soundingSeconds(const std::vector<float>& x, double rate)
{
    std::size_t loud = 0;
    const std::size_t window = std::size_t(rate / 100);
    for (std::size_t start = 0; start + window <= x.size(); start += window) {
        double sum = 0;
        for (std::size_t i = start; i < start + window; ++i) {
            sum += double(x[i]) * x[i];
        }
        if (std::sqrt(sum / double(window)) > 0.05) {
            loud += window;
        }
    }
    return double(loud) / rate;
}


TEST(MeetingAudioPlayback, ASealedToneReachesTheSoundServerWithItsPitchAndLength)
{
    TemporaryFolder folder;
    const VaultRootKey key = VaultRootKey::generate();
    const fs::path plain = folder / "tone.wav";
    ASSERT_EQ(shell("sox -q -n -r 48000 -c 2 -b 16 " + quoted(plain) + " synth 3 sine 440 gain -6"), 0);
    fs::path sealed = plain;
    sealed += ".sealed";
    ASSERT_TRUE(SealedRecordingWriter::seal(plain, sealed, key));

    QProcess capture;
    // Small fragments: with the default ones the recorder holds back up to seconds of sound,
    // which it drops when it is stopped.
    capture.start("parec", {"--device=speakers.monitor", "--format=s16le", "--rate=48000", "--channels=1", "--raw",
                            "--latency-msec=20"});
    ASSERT_TRUE(capture.waitForStarted());
    // Play only once the recorder hears the monitor, however long the server takes under load.
    QByteArray captured;
    ASSERT_TRUE(readOutputUntil(capture, captured, 4800));
    // From here the capture grows with the server's clock, however late a busy machine reads it.
    QElapsedTimer sinceHeard;
    sinceHeard.start();
    const qsizetype heardAt = captured.size();

    MeetingAudioPlayer player(std::make_shared<InMemoryVaultKeyProvider>(key));
    player.toggle(sealed, "m");
    ASSERT_EQ(player.state(), MeetingAudioPlayer::State::playing);
    // Pause once some sound was heard, then resume: playback goes on from the pause point. A
    // fresh sound-server stream takes a moment to start, so the wait is for progress, not time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.currentTime() >= 0.3; }, 60000));
    player.toggle(sealed, "m");
    ASSERT_EQ(player.state(), MeetingAudioPlayer::State::paused);
    const double pausedAt = player.currentTime();
    EXPECT_GE(pausedAt, 0.3);
    EXPECT_LT(pausedAt, 2.5);
    player.toggle(sealed, "m");
    ASSERT_EQ(player.state(), MeetingAudioPlayer::State::playing);
    EXPECT_NEAR(player.currentTime(), pausedAt, 0.05);

    // The end returns to idle.
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.state() == MeetingAudioPlayer::State::idle; }, 60000));
    // Everything the server played until half a second after the end.
    const double captureSeconds = double(sinceHeard.elapsed()) / 1000 + 0.5;
    EXPECT_TRUE(readOutputUntil(capture, captured, heardAt + qsizetype(captureSeconds * 48000) * 2));
    capture.terminate();
    capture.waitForFinished();
    captured += capture.readAllStandardOutput();
    const auto recorded = samples(captured);
    ASSERT_GT(recorded.size(), 48000u);
    std::size_t loudWindows = 0;
    EXPECT_GT(medianLoudShare(recorded, 440, 48000, loudWindows), 0.9);
    EXPECT_GT(loudWindows, 20u);
    EXPECT_LT(medianLoudShare(recorded, 660, 48000, loudWindows), 0.05);
    // Paused audio is not heard twice: the tone sounds for its own length, give or take.
    EXPECT_NEAR(soundingSeconds(recorded, 48000), 3.0, 0.2);
}

// The probe half of the next test: run in a child process, it brings Qt's audio engine up, plays a
// moment of sound, and leaves as every test process and the application leave.
TEST(MeetingAudioPlayback, QuitProbe)
{
    if (!qEnvironmentVariableIsSet("TALLYHOLLOW_QUIT_PROBE")) {
        GTEST_SKIP() << "run by QuittingWhileTheServerIsBusyNeverAborts";
    }
    AudioSinkOutput output(48000, 1);
    ASSERT_TRUE(output.start());
    PlanarAudioBuffer buffer;
    buffer.channels.assign(1, std::vector<float>(4800, 0.1f));
    output.schedule(buffer, [] {});
    output.play();
    QTest::qWait(50);
}

// Quitting with the sound server sending events (sinks coming and going) must never abort or
// crash the process on its way out.
TEST(MeetingAudioPlayback, QuittingWhileTheServerIsBusyNeverAborts)
{
    std::atomic<bool> churning = true;
    std::thread churn([&churning] {
        while (churning) {
            QProcess load;
            load.start("pactl", {"load-module", "module-null-sink", "sink_name=churn"});
            load.waitForFinished();
            const QString module = QString::fromUtf8(load.readAllStandardOutput()).trimmed();
            if (!module.isEmpty()) {
                QProcess::execute("pactl", {"unload-module", module});
            }
        }
    });
    int abnormal = 0;
    for (int run = 0; run < 30; ++run) {
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TALLYHOLLOW_QUIT_PROBE", "1");
        probe.setProcessEnvironment(environment);
        probe.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=MeetingAudioPlayback.QuitProbe"});
        if (!probe.waitForFinished(60'000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
            ++abnormal;
            ADD_FAILURE() << "run " << run << ": " << probe.readAllStandardError().right(600).toStdString();
        }
    }
    churning = false;
    churn.join();
    EXPECT_EQ(abnormal, 0);
}

}  // namespace
