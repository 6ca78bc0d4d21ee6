// A call recorded through the real capture layer on the test services' sound server (the "call"
// played into the speakers sink, the pipe microphone fed in real time), stored sealed as the
// storing pass leaves it, and taken through the stages into a meeting.
#include "StageTestFixture.h"

#include "Capture/CaptureSessionLease.h"
#include "Capture/DualSourceRecorder.h"

#include "../../Capture/SoundServerSupport.h"

#include <QTest>

#include <cstdlib>

namespace {

class RecordedCallTest : public PipelineStagesTest {
protected:
    void SetUp() override
    {
        if (!soundtest::soundServerAvailable()) {
            GTEST_SKIP() << "needs scripts/with-test-services";
        }
        PipelineStagesTest::SetUp();
        stages = std::make_unique<PipelineStages>(
            PipelineStagesConfig {folder / "work", keys, "9.9", MicLeakConfiguration {}, {}});
    }
};

}  // namespace

TEST_F(RecordedCallTest, ARecordedCallBecomesAMeetingWithBothSidesOfTheConversation)
{
    const auto callSpeech = soundtest::speak("the quarterly numbers look better than expected", folder / "call.wav");
    const auto micSpeech = soundtest::speak("I will send the report on friday", folder / "mic.wav", 0, 0, "en+f3");
    soundtest::MicFeeder feeder(micSpeech);
    DualSourceRecorder recorder(folder / "capture");
    soundtest::CallPlayer call(folder / "call.pipe", std::getenv("TALLYHOLLOW_TEST_SPEAKERS_SINK"));
    RecordingStart request;
    request.primaryPID = call.pid();
    request.micDeviceUID = soundtest::MicFeeder::source();
    const auto started = recorder.start(request);
    ASSERT_TRUE(started) << started.error();
    // The call speaks once the capture hears its stream; the owner answers when it has finished.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto report = recorder.appWriteReport();
            return report && report->successfulBytes > 0;
        },
        20000));
    call.speak(callSpeech);
    ASSERT_TRUE(call.waitUntilFinished(20s));
    QTest::qWait(500);
    const double spokenFrom = feeder.speakNow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return feeder.finishedSpeaking(); }, 10000));
    // The microphone's file holds the whole answer and a moment after it, however late a busy
    // machine gets to write it.
    const double heardUntil = spokenFrom + double(micSpeech.size()) / rate + 0.3;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto report = recorder.micWriteReport();
            return report && report->lastSuccessfulHostSeconds && *report->lastSuccessfulHostSeconds >= heardUntil;
        },
        20000));
    const auto recording = recorder.stop();
    ASSERT_TRUE(recording) << recording.error();
    ASSERT_TRUE(recording->appPath && recording->micPath);

    // Stored sealed, as the storing pass leaves a recording, then queued.
    const RecordingStore store(folder / "store", keys);
    const auto stem = recording->mixPath.filename().string().substr(0, 15);
    const auto landed = store.ingest({{ArtifactKind::mix, recording->mixPath, false},
                                      {ArtifactKind::app, *recording->appPath, false},
                                      {ArtifactKind::mic, *recording->micPath, false}},
                                     stem);
    ASSERT_EQ(landed.files.size(), 3U);
    CaptureSessionLease::release(recording->mixPath);
    PipelineQueue queue(config());
    auto j = job("Quarterly call");
    for (const auto& file : landed.files) {
        const auto path = folder / "store" / file.relPath;
        EXPECT_TRUE(RecordingStore::looksSealed(path));
        (file.kind == ArtifactKind::app ? j.appPath : file.kind == ArtifactKind::mic ? j.micPath : j.mixPath) = path;
    }
    j.micDelay = recording->micDelay;
    ASSERT_TRUE(queue.enqueue(j));
    finish(queue);

    const auto done = queue.job(j.id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->state, JobState::done);
    EXPECT_EQ(stateChanges(j.id), (std::vector<std::string> {"waiting", "transcribing", "done"}));
    EXPECT_EQ(engine->heard, (std::vector<std::string> {"app_16k.wav", "mic_16k.wav"}));
    const auto meeting = meetings->meetingBySlug(targetSlug(j)).value();
    ASSERT_TRUE(meeting);
    // The far side is heard on the app track only and the owner on the microphone only, and the
    // owner, who answered after the call had finished, speaks last.
    const auto source = meetings->sourceSegments(meeting->id).value();
    ASSERT_FALSE(source.empty());
    std::set<TranscriptSourceTrack> tracks;
    for (const auto& segment : source) {
        tracks.insert(segment.sourceTrack);
    }
    EXPECT_EQ(tracks, (std::set<TranscriptSourceTrack> {TranscriptSourceTrack::app, TranscriptSourceTrack::mic}));
    EXPECT_EQ(source.back().sourceTrack, TranscriptSourceTrack::mic);
    const auto text = QString::fromStdString(meeting->transcriptMD.value_or(""));
    EXPECT_TRUE(text.contains("Remote: sound of")) << text.toStdString();
    EXPECT_TRUE(text.contains("Me: sound of")) << text.toStdString();
    ASSERT_TRUE(meeting->durationSeconds);
    const double speechSeconds = double(callSpeech.size() + micSpeech.size()) / rate;
    EXPECT_GT(*meeting->durationSeconds, speechSeconds);

    const auto artifacts = meetings->artifacts(meeting->id).value();
    for (const auto kind : {ArtifactKind::mix, ArtifactKind::app, ArtifactKind::mic, ArtifactKind::app16k, ArtifactKind::mic16k}) {
        const auto artifact = std::ranges::find(artifacts, kind, &ArtifactRow::kind);
        ASSERT_NE(artifact, artifacts.end()) << toString(kind);
        EXPECT_TRUE(store.readableCopy(folder / "store" / artifact->relPath)) << toString(kind);
    }
    EXPECT_TRUE(workFolders().empty());
}
