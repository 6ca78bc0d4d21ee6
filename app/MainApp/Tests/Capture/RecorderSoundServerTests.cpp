// The recorder against the test services' PulseAudio daemon: a "call" played by paplay into the
// speakers sink, and the pipe microphone fed with speech in real time.
#include "Audio/AudioFile.h"
#include "Capture/CaptureSessionLease.h"
#include "Capture/CaptureSessionManifest.h"
#include "Capture/ChannelHealthController.h"
#include "Capture/DualSourceRecorder.h"

#include "CaptureTestSupport.h"
#include "SoundServerSupport.h"
#include "TemporaryFolder.h"

#include "Support/Platform/AppNotifying.h"

#include <QCoreApplication>
#include <qcoro/qcorotask.h>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using Source = CaptureEvidence::Source;
using soundtest::bestMatch;

constexpr int rate = 16000;

class NoNotifications : public AppNotifying {
public:
    using AppNotifying::notify;
    void notify(const QString& title, const QString&, std::optional<NotificationCategoryKind>, const NotificationInfo&,
                const NotificationPresentation&) override
    {
        titles.push_back(title.toStdString());
    }
    std::vector<std::string> titles;
};

void pump(std::chrono::milliseconds duration)
{
    QTest::qWait(static_cast<int>(duration.count()));
}

class RecorderWithSoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!soundtest::soundServerAvailable()) GTEST_SKIP() << "needs scripts/with-test-services";
        callSpeech = soundtest::speak("the quarterly numbers look better than expected", data / "call-speech.wav");
        soundtest::speak("the quarterly numbers look better than expected", data / "call.wav", 1.0, 4.0);
        micSpeech = soundtest::speak("I will send the report on friday", data / "mic-speech.wav", 0, 0, "en+f3");
        ASSERT_GT(callSpeech.size(), std::size_t(rate));
        ASSERT_GT(micSpeech.size(), std::size_t(rate));
    }

    TemporaryFolder data;
    std::vector<float> callSpeech;
    std::vector<float> micSpeech;
};

TEST_F(RecorderWithSoundServer, RecordsACallAndTheMicrophoneIntoAlignedWavs)
{
    soundtest::MicFeeder feeder(micSpeech);
    DualSourceRecorder recorder(data / "capture");
    NoNotifications notifier;
    ChannelHealthController health(notifier, [] { return 90.0; }, [] { return true; });

    soundtest::CallPlayer call(data / "call.pipe", std::getenv("TALLYHOLLOW_TEST_SPEAKERS_SINK"));
    RecordingStart request;
    request.primaryPID = call.pid();
    request.micDeviceUID = soundtest::MicFeeder::source();
    const auto started = recorder.start(request);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(recorder.isRecording());
    const auto session = *recorder.sessionDirectory();
    EXPECT_EQ(session.parent_path(), data / "capture");
    health.start([&]() -> RecordingProvider* { return &recorder; });

    // The call speaks once the capture hears its stream, however long that takes; the owner answers
    // a little later.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto report = recorder.appWriteReport();
            return report && report->successfulBytes > 0;
        },
        20000));
    call.speak(callSpeech);
    pump(1000ms);
    const double micSpoke = feeder.speakNow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return feeder.finishedSpeaking(); }, 10000));
    ASSERT_TRUE(call.waitUntilFinished(20000ms));
    pump(700ms);

    // While recording, the facts file tracks both writers and the level shows sound.
    const auto progress = CaptureSessionManifest::load(session);
    ASSERT_TRUE(progress);
    EXPECT_FALSE(progress->cleanStop);
    ASSERT_TRUE(progress->appWriter);
    ASSERT_TRUE(progress->micWriter);
    EXPECT_GT(progress->appWriter->successfulBytes, 0u);
    EXPECT_GT(progress->micWriter->successfulBytes, 0u);
    EXPECT_FALSE(CaptureSessionLease::claim(session)) << "a live recording's folder is locked";

    health.stop();
    const auto result = recorder.stop();
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(notifier.titles.empty());

    // Three 16 kHz mono 16-bit WAVs, owner-only, in the session folder.
    ASSERT_TRUE(result->appPath);
    ASSERT_TRUE(result->micPath);
    for (const auto& path : {*result->appPath, *result->micPath, result->mixPath}) {
        SCOPED_TRACE(path.filename().string());
        EXPECT_EQ(path.parent_path(), session);
        auto file = AudioFileReader::open(path);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->sampleRate(), rate);
        EXPECT_EQ(file->channels(), 1);
        EXPECT_EQ(capturetest::mode(path), 0600u);
        EXPECT_EQ(std::filesystem::file_size(path), 44u + 2 * std::uint64_t(file->frames()));
    }
    const auto stem = result->mixPath.filename().string().substr(0, 15);
    EXPECT_EQ(result->mixPath.filename(), stem + "_mix.wav");
    EXPECT_EQ(result->appPath->filename(), stem + "_app.wav");
    EXPECT_EQ(result->micPath->filename(), stem + "_mic.wav");

    // The call is in the app track, the owner in the microphone track.
    const auto app = capturetest::readMono(*result->appPath);
    const auto mic = capturetest::readMono(*result->micPath);
    const auto mix = capturetest::readMono(result->mixPath);
    const auto callInApp = bestMatch(app, callSpeech);
    const auto ownerInMic = bestMatch(mic, micSpeech);
    EXPECT_GT(callInApp.correlation, 0.95);
    EXPECT_GT(ownerInMic.correlation, 0.99);

    // In the mix both sit where the measured delay puts them.
    const auto delaySamples = static_cast<std::int64_t>(result->micDelay * rate);
    const auto callInMix = bestMatch(mix, callSpeech);
    const auto ownerInMix = bestMatch(mix, micSpeech);
    EXPECT_NEAR(double(callInMix.offset), double(callInApp.offset + std::max<std::int64_t>(-delaySamples, 0)), 2);
    EXPECT_NEAR(double(ownerInMix.offset), double(ownerInMic.offset + std::max<std::int64_t>(delaySamples, 0)), 2);

    // And the owner's words are where they were spoken on the capture's clock: the mix begins
    // with whichever track's first buffer came first.
    const auto facts = CaptureSessionManifest::load(session);
    ASSERT_TRUE(facts && facts->appWriter && facts->micWriter);
    ASSERT_TRUE(facts->appWriter->firstSuccessfulHostSeconds && facts->micWriter->firstSuccessfulHostSeconds);
    const double mixStart = std::min(*facts->appWriter->firstSuccessfulHostSeconds, *facts->micWriter->firstSuccessfulHostSeconds);
    EXPECT_NEAR(double(ownerInMix.offset) / rate, micSpoke - mixStart, 0.1);

    // The evidence and the final facts.
    ASSERT_TRUE(result->captureEvidence);
    const CaptureEvidence& evidence = *result->captureEvidence;
    EXPECT_EQ(evidence.expected, (CaptureEvidence::SourceSet{Source::app, Source::mic}));
    EXPECT_EQ(evidence.retained, evidence.expected);
    EXPECT_EQ(evidence.mixSources, evidence.expected);
    EXPECT_TRUE(evidence.failures.empty()) << evidence;
    EXPECT_EQ(evidence.sessionID, QUuid::fromString(QString::fromStdString(session.filename().string())));
    EXPECT_EQ(evidence.micDelaySeconds, result->micDelay);
    EXPECT_TRUE(facts->cleanStop);
    EXPECT_EQ(facts->mixSources, evidence.expected);
    EXPECT_EQ(facts->rawAppFileName, stem + "_app16k_raw.tmp");
    EXPECT_EQ(result->rawAppPath, session / (stem + "_app16k_raw.tmp"));
    ASSERT_TRUE(CaptureEvidenceCodec::encode(evidence));

    // The lease stays held until the recording is stored.
    EXPECT_TRUE(CaptureSessionLease::isHeld(session));
    CaptureSessionLease::release(result->mixPath);
    EXPECT_TRUE(std::filesystem::exists(result->mixPath));
    EXPECT_TRUE(CaptureSessionLease::claim(session));
}

TEST_F(RecorderWithSoundServer, DiscardRemovesTheWholeSessionFolder)
{
    soundtest::MicFeeder feeder(micSpeech);
    DualSourceRecorder recorder(data / "capture");
    soundtest::Child call({"paplay", (data / "call.wav").string()});
    RecordingStart request;
    request.primaryPID = call.pid();
    request.micDeviceUID = soundtest::MicFeeder::source();
    ASSERT_TRUE(recorder.start(request));
    const auto session = *recorder.sessionDirectory();
    feeder.speakNow();
    pump(1500ms);
    ASSERT_TRUE(recorder.discard());
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.recordingStartDate(), captureDistantPast);
    EXPECT_FALSE(std::filesystem::exists(session));
    EXPECT_TRUE(std::filesystem::is_empty(data / "capture"));
    EXPECT_EQ(recorder.discard().error().kind, RecorderError::Kind::notRecording);
}

TEST_F(RecorderWithSoundServer, RecordsWithoutAMicrophoneAndKeepsItsFactsAtMostOnceASecond)
{
    CaptureDate now{std::chrono::sys_days{std::chrono::year{2025} / 6 / 1}};
    DualSourceRecorder recorder(data / "capture", [&] { return now; });
    soundtest::Child call({"paplay", (data / "call.wav").string()});
    RecordingStart request;
    request.primaryPID = call.pid();
    request.noMic = true;
    ASSERT_TRUE(recorder.start(request));
    const auto session = *recorder.sessionDirectory();
    ASSERT_TRUE(recorder.start(request));  // already recording: nothing happens
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data / "capture"), std::filesystem::directory_iterator()), 1);
    const auto facts = session / "capture-facts.json";
    EXPECT_EQ(CaptureSessionManifest::load(session)->expected, (CaptureEvidence::SourceSet{Source::app}));
    EXPECT_FALSE(CaptureSessionManifest::load(session)->appWriter);
    ASSERT_TRUE(recorder.retarget({call.pid(), {}}));

    // Each write replaces the file, so a new inode means a new write.
    const auto inode = [&] {
        struct stat info {};
        return ::stat(facts.c_str(), &info) == 0 ? info.st_ino : 0;
    };
    struct Tick {
        int millisecondsLater;
        bool writes;
    };
    const Tick ticks[] = {{0, true}, {100, false}, {500, false}, {1000, true}, {1900, false}, {2000, true}};
    const CaptureDate started = now;
    for (const auto& tick : ticks) {
        SCOPED_TRACE(tick.millisecondsLater);
        now = started + std::chrono::milliseconds(tick.millisecondsLater);
        const auto before = inode();
        recorder.persistCaptureProgress();
        EXPECT_EQ(inode() != before, tick.writes);
    }
    EXPECT_TRUE(CaptureSessionManifest::load(session)->appWriter);

    // Without its facts file the recording still builds, and no facts file is made up.
    pump(2500ms);
    std::filesystem::remove(facts);
    now += std::chrono::seconds(5);
    recorder.persistCaptureProgress();
    // Built off the main thread: the recorder is idle at once.
    auto stopping = recorder.stopInBackground();
    EXPECT_FALSE(recorder.isRecording());
    const auto result = QCoro::waitFor(std::move(stopping));
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(std::filesystem::exists(facts));
    EXPECT_FALSE(result->micPath);
    EXPECT_EQ(result->captureEvidence->mixSources, (CaptureEvidence::SourceSet{Source::app}));
    EXPECT_FALSE(result->captureEvidence->sessionID);
    EXPECT_EQ(result->recordingStartDate, started);
    EXPECT_EQ(capturetest::contents(result->mixPath), capturetest::contents(*result->appPath));
    CaptureSessionLease::release(result->mixPath);
}

TEST(RecorderWithRestartingSoundServer, WaitsForTheServerAndRecordsTheApplicationAgain)
{
    if (!soundtest::soundServerAvailable()) GTEST_SKIP() << "needs scripts/with-test-services";
    TemporaryFolder data;
    soundtest::PrivateDaemon daemon(data / "pulse");
    ASSERT_TRUE(daemon.start());
    const soundtest::ServerOverride server(daemon.server());
    // An application that outlives the server and plays again once it is back: a shell whose
    // player (its child, so part of its process tree) is started anew whenever it ends.
    auto command = daemon.env();
    for (const char* arg : {"sh", "-c",
                            "while :; do ffmpeg -hide_banner -loglevel error -f lavfi -i sine=frequency=440:sample_rate=48000 "
                            "-f pulse -device speakers tone; sleep 0.2; done"})
        command.emplace_back(arg);
    soundtest::Child app(command);

    DualSourceRecorder recorder(data / "capture");
    RecordingStart request;
    request.primaryPID = app.pid();
    request.noMic = true;
    ASSERT_TRUE(recorder.start(request));
    const auto playedSince = [&](double since, double seconds) {
        const auto report = recorder.appWriteReport();
        return report && report->lastSuccessfulHostSeconds.value_or(0) > since + seconds;
    };
    const double started = soundtest::hostSecondsNow();
    for (int i = 0; i < 200 && !playedSince(started, 1.5); ++i) pump(100ms);
    ASSERT_TRUE(playedSince(started, 1.5)) << "the tone is recorded before the restart";

    // Away for longer than a changed output device is retried.
    daemon.stop();
    pump(3s);
    ASSERT_TRUE(daemon.start());
    const double back = soundtest::hostSecondsNow();
    for (int i = 0; i < 300 && !playedSince(back, 0); ++i) pump(100ms);
    ASSERT_TRUE(playedSince(back, 0)) << "the tone is recorded again after the restart";
    pump(2500ms);  // it plays on in real time

    auto result = recorder.stop();
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->appPath);
    auto track = AudioFileReader::open(*result->appPath);
    ASSERT_TRUE(track);
    const auto loud = soundtest::loudBlocks(track->readAllMono().value());
    // Tone, the outage as silence on the timeline (its longest quiet stretch), tone again.
    auto gap = loud.end();
    std::ptrdiff_t gapLength = 0;
    for (auto it = std::ranges::find(loud, true); it != loud.end();) {
        const auto quiet = std::find(it, loud.end(), false);
        const auto next = std::find(quiet, loud.end(), true);
        if (next != loud.end() && next - quiet > gapLength) {
            gap = quiet;
            gapLength = next - quiet;
        }
        it = next;
    }
    ASSERT_NE(gap, loud.end()) << "no tone after a silence";
    EXPECT_GE(gapLength, 20) << "at least two seconds of the outage kept as silence";
    EXPECT_GE(std::count(gap + gapLength, loud.end(), true), 15);
    CaptureSessionLease::release(result->mixPath);
}

}  // namespace
