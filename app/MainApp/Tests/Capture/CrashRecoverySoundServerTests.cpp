// A recording process killed with SIGKILL mid-session, then the next launch's repair and recovery.
#include "Capture/CaptureSessionLease.h"
#include "Capture/CaptureSessionManifest.h"
#include "Capture/DualSourceRecorder.h"
#include "Capture/WavHeaderRepair.h"

#include "CaptureTestSupport.h"
#include "SoundServerSupport.h"
#include "TemporaryFolder.h"

#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

using namespace std::chrono_literals;
using Source = CaptureEvidence::Source;
using capturetest::contents;

constexpr int recordingRate = 16000;

std::uint32_t sizeField(const std::string& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + std::size_t(i)]);
    return value;
}

TEST(CrashRecoveryWithSoundServer, AKilledRecordingIsRepairedAndRebuiltWithNothingLost)
{
    if (!soundtest::soundServerAvailable()) GTEST_SKIP() << "needs scripts/with-test-services";
    TemporaryFolder data;
    const auto callSpeech = soundtest::speak("please share the slides after the meeting", data / "call-speech.wav");
    const auto micSpeech = soundtest::speak("yes I will do that today", data / "mic-speech.wav", 0, 0, "en+f3");
    ASSERT_FALSE(callSpeech.empty());
    ASSERT_FALSE(micSpeech.empty());
    const auto capture = data / "capture";

    soundtest::MicFeeder feeder(micSpeech);
    const std::string speakers = std::getenv("TALLYHOLLOW_TEST_SPEAKERS_SINK");
    soundtest::ServerRecording callHeard(speakers + ".monitor");
    soundtest::ServerRecording micHeard(soundtest::MicFeeder::source());
    ASSERT_TRUE(QTest::qWaitFor([&] { return callHeard.recording() && micHeard.recording(); }, 20000));
    soundtest::CallPlayer call(data / "call.pipe", speakers);
    soundtest::Child recorder({CAPTURE_RECORDING_CHILD, capture.string(), std::to_string(call.pid()),
                               soundtest::MicFeeder::source()},
                              true);
    const auto line = recorder.readLine(20s);
    ASSERT_TRUE(line);
    ASSERT_TRUE(line->starts_with("recording ")) << *line;
    const std::filesystem::path session = line->substr(10);

    // The call speaks once the recording process hears its stream (its progress in the facts
    // file), however long a busy machine takes to get there; the microphone answers after it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto progress = CaptureSessionManifest::load(session);
            return progress && progress->appWriter && progress->appWriter->successfulBytes > 0;
        },
        20000));
    call.speak(callSpeech);
    ASSERT_TRUE(call.waitUntilFinished(20000ms));
    const double spokenFrom = feeder.speakNow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return feeder.finishedSpeaking(); }, 10000));
    // Killed only once its facts say the microphone's file holds the whole answer and a moment
    // after it, however late a busy machine gets to write it.
    const double heardUntil = spokenFrom + double(micSpeech.size()) / recordingRate + 0.3;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto progress = CaptureSessionManifest::load(session);
            return progress && progress->micWriter && progress->micWriter->lastSuccessfulHostSeconds
                && *progress->micWriter->lastSuccessfulHostSeconds >= heardUntil;
        },
        20000));
    recorder.kill(SIGKILL);
    ASSERT_TRUE(recorder.wait(5s));

    // What the crash left: the staging file, an unfinished microphone WAV, facts without a clean stop.
    const auto facts = CaptureSessionManifest::load(session);
    ASSERT_TRUE(facts);
    EXPECT_FALSE(facts->cleanStop);
    const std::string stem = *facts->recordingStem;
    const auto raw = session / (stem + "_app16k_raw.tmp");
    const auto mic = session / (stem + "_mic.wav");
    const std::string rawBefore = contents(raw);
    const std::string micBefore = contents(mic);
    ASSERT_GT(rawBefore.size(), 2u * recordingRate * 4);
    ASSERT_GT(micBefore.size(), 44u + 2 * recordingRate * 2);
    EXPECT_EQ(sizeField(micBefore, 40), 0u);
    EXPECT_FALSE(std::filesystem::exists(session / (stem + "_mix.wav")));

    // The next launch: header repair of every folder no live recorder holds, then recovery.
    int repaired = 0;
    for (const auto& available : CaptureSessionLease::availableDirectories(capture)) {
        repaired += WavHeaderRepair::repairUnfinalized(available.directory, 0s);
    }
    EXPECT_EQ(repaired, 1);
    EXPECT_EQ(DualSourceRecorder::recoverCrashedRecordings(capture, 0s), 1);

    // Nothing already written is lost: the staging file is untouched, the microphone WAV changed
    // only in its two size fields, and the app WAV holds every staged sample.
    EXPECT_EQ(contents(raw), rawBefore);
    const std::string micAfter = contents(mic);
    ASSERT_EQ(micAfter.size(), micBefore.size());
    EXPECT_EQ(sizeField(micAfter, 40), micAfter.size() - 44);
    EXPECT_EQ(sizeField(micAfter, 4), micAfter.size() - 8);
    EXPECT_EQ(micAfter.substr(44), micBefore.substr(44));

    const auto app = capturetest::readMono(session / (stem + "_app.wav"));
    ASSERT_EQ(app.size(), rawBefore.size() / 4);
    std::vector<float> staged(rawBefore.size() / 4);
    std::memcpy(staged.data(), rawBefore.data(), staged.size() * 4);
    for (std::size_t i = 0; i < staged.size(); i += 997) {
        ASSERT_NEAR(app[i], std::clamp(staged[i], -1.0f, 1.0f), 1.0 / 32768 + 1e-6) << i;
    }

    const auto micTrack = capturetest::readMono(mic);
    const auto mix = capturetest::readMono(session / (stem + "_mix.wav"));
    EXPECT_EQ(mix.size(), std::max(app.size(), micTrack.size()));
    // Compared with what the sound server delivered, as a second listener heard it: a player
    // starved on a busy machine leaves a silence inside the speech that no capture can undo,
    // while audio the capture loses or moves is missing from its tracks alone.
    const auto callDelivered = soundtest::deliveredSpeech(callHeard.stop(), callSpeech);
    const auto micDelivered = soundtest::deliveredSpeech(micHeard.stop(), micSpeech);
    const double callPlayed = soundtest::bestMatch(callDelivered, callSpeech).correlation;
    const double micPlayed = soundtest::bestMatch(micDelivered, micSpeech).correlation;
    SCOPED_TRACE("delivered against spoken: call " + std::to_string(callPlayed) + ", microphone " + std::to_string(micPlayed));
    ASSERT_GT(callPlayed, 0.5) << "the second listener did not hear the call's speech";
    ASSERT_GT(micPlayed, 0.5) << "the second listener did not hear the microphone's speech";
    EXPECT_GT(soundtest::bestMatch(app, callDelivered).correlation, 0.95);
    EXPECT_GT(soundtest::bestMatch(micTrack, micDelivered).correlation, 0.9);
    EXPECT_GT(soundtest::bestMatch(mix, micDelivered).correlation, 0.9);
    EXPECT_EQ(CaptureSessionManifest::load(session)->mixSources, (CaptureEvidence::SourceSet{Source::app, Source::mic}));

    // A second launch has nothing left to do.
    EXPECT_EQ(DualSourceRecorder::recoverCrashedRecordings(capture, 0s), 0);
}

}  // namespace
