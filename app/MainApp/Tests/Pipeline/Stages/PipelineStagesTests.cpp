#include "StageTestFixture.h"

#include "FileModes.h"
#include "Pipeline/Stages/TranscriptionCheckpoint.h"

TEST_F(PipelineStagesTest, ASealedMixBecomesAMeetingWithItsTranscriptAndWorkingAudio)
{
    PipelineQueue queue(config());
    auto j = job("Planning");
    j.mixPath = stored("plan", ArtifactKind::mix, bursts(4, {{0.5, 1.5}, {2.0, 3.5}}));
    ASSERT_TRUE(queue.enqueue(j));
    finish(queue);

    ASSERT_EQ(queue.job(j.id)->state, JobState::done);
    EXPECT_EQ(stateChanges(j.id), (std::vector<std::string> {"waiting", "transcribing", "done"}));
    EXPECT_TRUE(workFolders().empty());
    EXPECT_EQ(engine->heard, std::vector<std::string> {"mix_16k.wav"});

    const auto meeting = meetings->meetingBySlug(targetSlug(j)).value();
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->id, QString::fromStdString(jsonenc::formatUuid(j.id)).toUpper().toStdString());
    EXPECT_EQ(meeting->transcriptMD, "[00:00] sound of 1.0 seconds\n[00:02] sound of 1.5 seconds");
    EXPECT_EQ(meeting->transcriptRevision, 0);  // the first transcript of a fresh meeting
    ASSERT_TRUE(meeting->durationSeconds);
    // As long as the recording, not up to its last sound at 3.5 s.
    EXPECT_NEAR(*meeting->durationSeconds, 4.0, 0.11);
    EXPECT_EQ(meeting->engine, "SegmentingEngine");
    EXPECT_EQ(meetings->turns(meeting->id).value().size(), 2U);

    const auto provenance = meetings->outputProvenance(meeting->id).value();
    ASSERT_TRUE(provenance.contains(OutputContentKind::transcript));
    const auto& transcript = provenance.at(OutputContentKind::transcript);
    EXPECT_EQ(transcript.provider, "Vocalbrook");
    EXPECT_EQ(transcript.model, "Ruzorazu Zizir");
    EXPECT_EQ(transcript.execution, OutputExecution::local);
    EXPECT_EQ(transcript.appVersion, "9.9");

    // The 16 kHz working copy is stored sealed next to the recording and opens with the key.
    const auto artifacts = meetings->artifacts(meeting->id).value();
    const auto copy = std::ranges::find(artifacts, ArtifactKind::mix16k, &ArtifactRow::kind);
    ASSERT_NE(copy, artifacts.end());
    EXPECT_TRUE(copy->keyID.has_value());
    const RecordingStore store(folder / "store", keys);
    const auto readable = store.readableCopy(folder / "store" / copy->relPath);
    ASSERT_TRUE(readable);
    EXPECT_EQ(SegmentingEngine::segment(readable->path()).value().size(), 2U);
    EXPECT_NE(std::ranges::find(artifacts, ArtifactKind::mix, &ArtifactRow::kind), artifacts.end());
}

TEST_F(PipelineStagesTest, TwoTracksAreTranscribedApartAndLabelledByTrack)
{
    PipelineQueueSettings settings;
    settings.micLabel = "Ann";
    PipelineQueue queue(config(settings));
    auto j = job("Call");
    j.appPath = stored("call", ArtifactKind::app, bursts(4, {{0.2, 1.0}}));
    j.micPath = stored("call", ArtifactKind::mic, bursts(4, {{1.5, 2.5}}, 330));
    j.micDelay = 0.5;
    const meetingstest::LogCapture storeLog("com.tallyhollow.RecordingStore");
    ASSERT_TRUE(queue.enqueue(j));
    finish(queue);

    ASSERT_EQ(queue.job(j.id)->state, JobState::done);
    EXPECT_EQ(engine->heard, (std::vector<std::string> {"app_16k.wav", "mic_16k.wav"}));
    // Without diarization no 16 kHz mix is made, and none is asked for.
    EXPECT_EQ(storeLog.count("Failed to ingest"), 0U);
    const auto meeting = meetings->meetingBySlug(targetSlug(j)).value();
    ASSERT_TRUE(meeting);
    // The microphone's times move by its delay onto the app track's time line.
    EXPECT_EQ(meeting->transcriptMD, "[00:00] Remote: sound of 0.8 seconds\n[00:02] Ann: sound of 1.0 seconds");
    const auto source = meetings->sourceSegments(meeting->id).value();
    ASSERT_EQ(source.size(), 2U);
    EXPECT_EQ(source[0].sourceTrack, TranscriptSourceTrack::app);
    EXPECT_EQ(source[1].sourceTrack, TranscriptSourceTrack::mic);
    EXPECT_NEAR(source[1].startSeconds, 2.0, 0.11);

    const auto artifacts = meetings->artifacts(meeting->id).value();
    for (const auto kind : {ArtifactKind::app16k, ArtifactKind::mic16k}) {
        EXPECT_NE(std::ranges::find(artifacts, kind, &ArtifactRow::kind), artifacts.end()) << toString(kind);
    }
    EXPECT_TRUE(workFolders().empty());
}

TEST_F(PipelineStagesTest, JobsThatCannotBeTranscribedFailWithTheirReason)
{
    PipelineQueue queue(config());
    auto silent = job("Silent");
    silent.mixPath = stored("silent", ArtifactKind::mix, bursts(2, {}));
    auto micOnly = job("Mic only");
    micOnly.micPath = stored("miconly", ArtifactKind::mic, bursts(2, {{0.2, 1.0}}));
    auto unreadable = job("Broken");
    unreadable.mixPath = folder / "store" / "recordings" / "gone_mix.wav";
    ASSERT_TRUE(queue.enqueue(silent));
    ASSERT_TRUE(queue.enqueue(micOnly));
    ASSERT_TRUE(queue.enqueue(unreadable));
    finish(queue);

    EXPECT_EQ(queue.job(silent.id)->state, JobState::error);
    EXPECT_EQ(queue.job(silent.id)->error, "Empty transcript");
    EXPECT_EQ(queue.job(micOnly.id)->state, JobState::error);
    EXPECT_EQ(queue.job(micOnly.id)->error, "Single-source job missing mixPath");
    EXPECT_EQ(stateChanges(micOnly.id), (std::vector<std::string> {"waiting", "transcribing", "error"}));
    EXPECT_EQ(queue.job(unreadable.id)->state, JobState::error);
    EXPECT_FALSE(queue.job(unreadable.id)->error.value_or("").empty());
    // A failed job leaves no meeting behind and no work folder.
    EXPECT_FALSE(meetings->meetingBySlug(targetSlug(silent)).value());
    EXPECT_TRUE(workFolders().empty());
}

TEST_F(PipelineStagesTest, ACancelledJobEndsQuietlyAndTheNextOneRuns)
{
    PipelineQueue queue(config());
    engine->holding = true;
    auto first = job("First");
    first.mixPath = stored("first", ArtifactKind::mix, bursts(2, {{0.2, 1.0}}));
    auto second = job("Second");
    second.mixPath = stored("second", ArtifactKind::mix, bursts(2, {{0.2, 1.0}}));
    ASSERT_TRUE(queue.enqueue(first));
    ASSERT_TRUE(queue.enqueue(second));
    ASSERT_TRUE(runUntil([&] { return !engine->heard.empty(); }));
    EXPECT_EQ(workFolders(), std::vector<std::string> {TranscriptLines::workFolderName(first.id)});
    EXPECT_EQ(queue.job(second.id)->state, JobState::waiting);  // one pass at a time

    engine->holding = false;
    queue.cancelJob(first.id);
    ASSERT_TRUE(runUntil([&] { return ended(queue, second.id); }));
    finish(queue);
    EXPECT_FALSE(queue.job(first.id));
    EXPECT_EQ(queue.job(second.id)->state, JobState::done);
    EXPECT_TRUE(workFolders().empty());
}

TEST_F(PipelineStagesTest, FoldersAndWorkFilesAreOwnerOnlyWhateverTheUmask)
{
    const UmaskGuard permissive(022);
    PipelineQueue queue(config());
    engine->holding = true;
    auto j = job("Private");
    j.mixPath = stored("private", ArtifactKind::mix, bursts(2, {{0.2, 1.0}}));  // same rate: copied, not converted
    ASSERT_TRUE(queue.enqueue(j));
    ASSERT_TRUE(runUntil([&] { return !engine->heard.empty(); }));

    const fs::path pass = folder / "work" / TranscriptLines::workFolderName(j.id);
    for (const fs::path& made : {folder / "logs", folder / "work", pass}) {
        EXPECT_EQ(permissionBits(made), 0700U) << made;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder / "work")) {
        EXPECT_EQ(permissionBits(entry.path()), entry.is_directory() ? 0700U : 0600U) << entry.path();
    }
    EXPECT_EQ(permissionBits(pass / "mix_16k.wav"), 0600U);

    engine->holding = false;
    queue.cancelJob(j.id);
    finish(queue);
}

TEST_F(PipelineStagesTest, WithoutAnEngineJobsWait)
{
    engine.reset();
    PipelineQueue queue(config());
    auto j = job("Later");
    j.mixPath = stored("later", ArtifactKind::mix, bursts(2, {{0.2, 1.0}}));
    ASSERT_TRUE(queue.enqueue(j));
    finish(queue);
    EXPECT_EQ(queue.job(j.id)->state, JobState::waiting);
    EXPECT_FALSE(queue.isProcessing());
}

TEST_F(PipelineStagesTest, TheRegisteredMeetingKeepsAPersonsTitleAndAnUnchangedTranscriptWritesNothing)
{
    PipelineQueue queue(config());
    auto j = job("Sync");
    j.mixPath = stored("sync", ArtifactKind::mix, bursts(3, {{0.5, 2.0}}));
    ASSERT_TRUE(queue.enqueue(j));
    // Registered at once, before the pass starts: a person renames it meanwhile.
    ASSERT_TRUE(meetings->updateTitle(targetSlug(j), "Chosen by Ann", jsonenc::Timestamp {}).value());
    finish(queue);
    ASSERT_EQ(queue.job(j.id)->state, JobState::done);

    const auto written = meetings->meetingBySlug(targetSlug(j)).value();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->title, "Chosen by Ann");
    EXPECT_EQ(written->transcriptMD, "[00:00] sound of 1.5 seconds");
    EXPECT_TRUE(queue.job(j.id)->warnings.empty());

    rows.persistRetainedTranscript(queue, j.id);
    const auto again = meetings->meetingBySlug(targetSlug(j)).value();
    EXPECT_EQ(again->transcriptRevision, written->transcriptRevision);
    EXPECT_EQ(again->updatedAt, written->updatedAt);
    EXPECT_FALSE(queue.results(j.id)->unsavedTranscript);
}

TEST_F(PipelineStagesTest, AMeetingThatCannotBeWrittenLeavesAWarningOnTheJob)
{
    ASSERT_TRUE(meetings->queue().write([](Connection& c) -> std::expected<void, DatabaseError> {
        const auto made = c.run("CREATE TRIGGER refuse_segments BEFORE INSERT ON transcript_source_segment "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                                {});
        if (!made) {
            return std::unexpected(made.error());
        }
        return {};
    }));
    PipelineQueue queue(config());
    auto j = job("Refused");
    j.mixPath = stored("refused", ArtifactKind::mix, bursts(3, {{0.5, 2.0}}));
    ASSERT_TRUE(queue.enqueue(j));
    finish(queue);
    ASSERT_EQ(queue.job(j.id)->state, JobState::done);
    EXPECT_EQ(queue.job(j.id)->warnings, std::vector<std::string> {PipelineMeetingRows::meetingNotSavedWarning});
}

TEST_F(PipelineStagesTest, AHoldParksAJobBetweenStagesUntilItLiftsOrTheJobIsCancelled)
{
    PipelineQueue queue(config());
    std::optional<ProcessingHold> hold;
    queue.setHoldProvider([&] { return hold; });
    engine->holding = true;
    auto parked = job("Parked");
    parked.mixPath = stored("parked", ArtifactKind::mix, bursts(2, {{0.2, 1.0}}));
    auto dropped = job("Dropped");
    dropped.mixPath = stored("dropped", ArtifactKind::mix, bursts(2, {{0.2, 1.0}}));
    ASSERT_TRUE(queue.enqueue(parked));
    ASSERT_TRUE(runUntil([&] { return !engine->heard.empty(); }));

    // The hold begins while the job is being transcribed: it stops after that stage.
    hold = ProcessingHold::onBattery();
    engine->holding = false;
    ASSERT_TRUE(runUntil([&] { return queue.heldJobID() == parked.id; }));
    EXPECT_EQ(queue.job(parked.id)->state, JobState::transcribing);
    EXPECT_EQ(workFolders().size(), 1U);
    hold.reset();
    queue.refreshHold();
    queue.resumeHoldWait();
    ASSERT_TRUE(runUntil([&] { return ended(queue, parked.id); }));
    EXPECT_EQ(queue.job(parked.id)->state, JobState::done);
    finish(queue);

    engine->holding = true;
    ASSERT_TRUE(queue.enqueue(dropped));
    ASSERT_TRUE(runUntil([&] { return engine->heard.size() == 2; }));
    hold = ProcessingHold::onBattery();
    engine->holding = false;
    ASSERT_TRUE(runUntil([&] { return queue.heldJobID() == dropped.id; }));
    queue.cancelJob(dropped.id);
    finish(queue);
    EXPECT_FALSE(queue.job(dropped.id));
    EXPECT_FALSE(queue.heldJobID());
    EXPECT_TRUE(workFolders().empty());
}

TEST_F(PipelineStagesTest, AJobCutOffAfterItsTranscriptionGoesOnWithoutTranscribingAgain)
{
    const fs::path checkpoints = folder / "transcribed";
    const auto keeping = [&] {
        return std::make_unique<PipelineStages>(PipelineStagesConfig {
            .workRoot = folder / "work", .keyProvider = keys, .appVersion = "9.9", .checkpointRoot = checkpoints});
    };
    stages = keeping();
    auto cut = job("Cut off");
    cut.mixPath = stored("cut", ArtifactKind::mix, bursts(4, {{0.5, 1.5}, {2.0, 3.5}}));
    {
        // The first run stops between transcription and what follows, as a quit would stop it.
        PipelineQueue queue(config());
        std::optional<ProcessingHold> hold;
        queue.setHoldProvider([&] { return hold; });
        engine->holding = true;
        ASSERT_TRUE(queue.enqueue(cut));
        ASSERT_TRUE(runUntil([&] { return !engine->heard.empty(); }));
        hold = ProcessingHold::onBattery();
        engine->holding = false;
        ASSERT_TRUE(runUntil([&] { return queue.heldJobID() == cut.id; }));
        auto flushed = queue.flushed();
        QCoro::waitFor(flushed);
    }
    const fs::path kept = TranscriptionCheckpoint::path(checkpoints, cut.id);
    ASSERT_TRUE(fs::exists(kept));
    // Sealed: no meeting text lies on disk in clear.
    std::ifstream in(kept, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("sound of"), std::string::npos);

    // The next run takes the job up again and goes on from the finished transcription.
    stages = keeping();
    const meetingstest::LogCapture logs("com.tallyhollow.PipelineQueue");
    PipelineQueue again(config());
    cut.state = JobState::waiting;
    ASSERT_TRUE(again.enqueue(cut));
    finish(again);
    ASSERT_EQ(again.job(cut.id)->state, JobState::done) << again.job(cut.id)->error.value_or("");
    EXPECT_EQ(engine->heard.size(), 1U) << "recognised once, in the first run only";
    EXPECT_TRUE(std::ranges::any_of(logs.lines(), [](const std::string& line) {
        return line.find("] transcription_resumed segments=2") != std::string::npos;
    }));
    const auto meeting = meetings->meetingBySlug(targetSlug(cut)).value();
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->transcriptMD, "[00:00] sound of 1.0 seconds\n[00:02] sound of 1.5 seconds");
    EXPECT_FALSE(fs::exists(kept)) << "the job has ended: nothing is kept for it";

    // A checkpoint that cannot be opened is dropped, and the recording is transcribed as usual.
    auto other = job("Other");
    other.mixPath = stored("other", ArtifactKind::mix, bursts(2, {{0.2, 1.0}}));
    std::ofstream(TranscriptionCheckpoint::path(checkpoints, other.id)) << "not sealed";
    ASSERT_TRUE(again.enqueue(other));
    finish(again);
    EXPECT_EQ(again.job(other.id)->state, JobState::done);
    EXPECT_EQ(engine->heard.size(), 2U);
}

namespace {

// Every file under `root` whose bytes hold `words`.
std::vector<fs::path> filesHolding(const fs::path& root, std::string_view words)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(words) != std::string::npos) {
            found.push_back(entry.path());
        }
    }
    return found;
}

}  // namespace

TEST_F(PipelineStagesTest, NoTranscriptWordsLieInClearInTheDataFolderDuringOrAfterARun)
{
    stages = std::make_unique<PipelineStages>(PipelineStagesConfig {
        .workRoot = folder / "work", .keyProvider = keys, .appVersion = "9.9", .checkpointRoot = folder / "transcribed"});
    PipelineQueue queue(config());
    std::optional<ProcessingHold> hold;
    queue.setHoldProvider([&] { return hold; });
    engine->holding = true;
    auto j = job("Scanned");
    j.mixPath = stored("scanned", ArtifactKind::mix, bursts(4, {{0.5, 1.5}, {2.0, 3.5}}));
    ASSERT_TRUE(queue.enqueue(j));
    ASSERT_TRUE(runUntil([&] { return !engine->heard.empty(); }));
    // Parked after transcription: the transcription is kept and the work tracks are there.
    hold = ProcessingHold::onBattery();
    engine->holding = false;
    ASSERT_TRUE(runUntil([&] { return queue.heldJobID() == j.id; }));
    ASSERT_TRUE(fs::exists(TranscriptionCheckpoint::path(folder / "transcribed", j.id)));
    EXPECT_EQ(filesHolding(folder.path(), "sound of"), std::vector<fs::path> {});

    hold.reset();
    queue.refreshHold();
    queue.resumeHoldWait();
    finish(queue);
    ASSERT_EQ(queue.job(j.id)->state, JobState::done);
    ASSERT_EQ(meetings->meetingBySlug(targetSlug(j)).value()->transcriptMD,
              "[00:00] sound of 1.0 seconds\n[00:02] sound of 1.5 seconds");
    EXPECT_EQ(filesHolding(folder.path(), "sound of"), std::vector<fs::path> {});
}

TEST_F(PipelineStagesTest, TheLaunchSweepRemovesWhatPassesOfJobsNoLongerQueuedLeft)
{
    const QUuid queued = QUuid::createUuid();
    const QUuid gone = QUuid::createUuid();
    for (const auto& id : {queued, gone}) {
        fs::create_directories(folder / "work" / TranscriptLines::workFolderName(id));
        std::ofstream(folder / "work" / TranscriptLines::workFolderName(id) / "mix_16k.wav") << "audio";
    }
    // Samples a conversion spilled into the root before it had a folder of its own, and files
    // of others that share the root.
    std::ofstream(folder / "work" / "vocalbrook-streaming-8A1F3C55-0000-4000-8000-000000000000.raw") << "audio";
    fs::create_directories(folder / "work" / "speaker-snippets");
    std::ofstream(folder / "work" / "permission.log") << "x";

    EXPECT_EQ(PipelineStages::sweepWorkRoot(folder / "work", {queued}), 2);
    auto left = workFolders();
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string> {"permission.log", TranscriptLines::workFolderName(queued), "speaker-snippets"}));
}

TEST_F(PipelineStagesTest, TheCompletionLineGivesTheRecordingsLengthNotTheLastWordsEnd)
{
    const meetingstest::LogCapture logs("com.tallyhollow.PipelineQueue");
    PipelineQueue queue(config());
    auto j = job("Quiet end");
    // Speech ends at 1.5 s of a 6 s recording.
    j.mixPath = stored("quiet", ArtifactKind::mix, bursts(6, {{0.5, 1.5}}));
    ASSERT_TRUE(queue.enqueue(j));
    finish(queue);
    ASSERT_EQ(queue.job(j.id)->state, JobState::done);
    EXPECT_TRUE(std::ranges::any_of(logs.lines(), [](const std::string& line) {
        return line.find("] transcription_complete segments=1 duration=6.000000s") != std::string::npos;
    })) << "the last segment ends at 1.5 s";
}

namespace {

using Call = ScriptedDiarizer::Call;
const auto automatic = SpeakerCountConstraint::automatic();
SpeakerCountConstraint exactly(int n)
{
    return SpeakerCountConstraint::exactTotal(n);
}

const std::string unlabelled = "[00:00] Remote: sound of 0.8 seconds\n[00:02] Ann: sound of 1.0 seconds";
const std::string micWarning = "Mic track diarization failed. Speaker labels reflect remote audio only";
const std::string appWarning = "App track diarization failed. Speaker labels reflect local mic only";
const std::string failedWarning = "Diarization failed. Speakers not identified";

struct DualTrackCase {
    std::string name;
    SpeakerCountConstraint count;
    bool diarizeMicTrack = false;
    std::optional<DiarizationResult> mic;  // none: the microphone run fails
    std::optional<DiarizationResult> app;
    std::vector<Call> expectedCalls;
    std::vector<std::string> expectedWarnings;
    std::string text {};  // the labelled transcript; empty: the unlabelled one is kept
    std::string expectedLog {};  // a line of the queue's log that must appear
};

DiarizationResult one(const std::string& key, double start, double end)
{
    return ScriptedDiarizer::speakers({{key, start, end}});
}

}  // namespace

TEST_F(PipelineStagesTest, TwoTracksAreDiarizedMicrophoneFirstUnderTheSpeakerCount)
{
    const auto micTwo = ScriptedDiarizer::speakers({{"S1", 1.0, 1.5}, {"S2", 1.6, 2.0}});
    const auto silent = DiarizationResult {};
    const std::vector<DualTrackCase> cases {
        {"automatic count, both sides", automatic, false, one("S1", 1.5, 2.5), one("S1", 0.2, 1.0),
         {{"mic_16k.wav", automatic, "Call"}, {"app_16k.wav", automatic, "Call"}}, {},
         "[00:00] S1: sound of 0.8 seconds\n[00:02] Ann: sound of 1.0 seconds"},
        {"exact 3: one on the mic, two asked of the app, one found", exactly(3), false, one("S1", 1.5, 2.5),
         one("S1", 0.2, 1.0), {{"mic_16k.wav", exactly(1), "Call"}, {"app_16k.wav", exactly(2), "Call"}},
         {failedWarning}, {},
         "diarization_failed error=" + DiarizationError::speakerCountMismatch(3, 2).userMessage()},
        {"exact 1 used up by the mic, silent remote side", exactly(1), false, one("S1", 1.5, 2.5), silent,
         {{"mic_16k.wav", exactly(1), "Call"}, {"app_16k.wav", automatic, "Call"}}, {},
         "[00:00] UNKNOWN: sound of 0.8 seconds\n[00:02] Ann: sound of 1.0 seconds"},
        {"exact 1 used up by the mic, a remote voice breaks it", exactly(1), false, one("S1", 1.5, 2.5),
         one("S1", 0.2, 1.0), {{"mic_16k.wav", exactly(1), "Call"}, {"app_16k.wav", automatic, "Call"}},
         {failedWarning}, {},
         "diarization_failed error=" + DiarizationError::speakerCountMismatch(1, 2).userMessage()},
        {"exact 2, microphone fails", exactly(2), false, std::nullopt, one("S1", 0.2, 1.0),
         {{"mic_16k.wav", exactly(1), "Call"}, {"app_16k.wav", exactly(2), "Call"}}, {micWarning, failedWarning},
         {}, "mic_diarization_failed error=engine broke on mic_16k.wav"},
        {"automatic, microphone fails", automatic, false, std::nullopt, one("S1", 0.2, 1.0),
         {{"mic_16k.wav", automatic, "Call"}, {"app_16k.wav", automatic, "Call"}}, {micWarning},
         "[00:00] S1: sound of 0.8 seconds\n[00:02] Ann: sound of 1.0 seconds"},
        {"app fails", automatic, false, one("S1", 1.5, 2.5), std::nullopt,
         {{"mic_16k.wav", automatic, "Call"}, {"app_16k.wav", automatic, "Call"}}, {appWarning},
         "[00:00] Remote: sound of 0.8 seconds\n[00:02] S1: sound of 1.0 seconds",
         "app_diarization_failed error=engine broke on app_16k.wav"},
        {"both fail", automatic, false, std::nullopt, std::nullopt,
         {{"mic_16k.wav", automatic, "Call"}, {"app_16k.wav", automatic, "Call"}}, {failedWarning}, {},
         "diarization_failed_both app=engine broke on app_16k.wav mic=engine broke on mic_16k.wav"},
        {"several people on the mic", exactly(3), true, micTwo, one("S1", 0.2, 1.0),
         {{"mic_16k.wav", automatic, "Call"}, {"app_16k.wav", exactly(1), "Call"}}, {},
         "[00:00] S1: sound of 0.8 seconds\n[00:02] UNKNOWN: sound of 1.0 seconds"},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& c = cases[index];
        SCOPED_TRACE(c.name);
        const std::string title = "Call " + std::to_string(index);
        auto expectedCalls = c.expectedCalls;
        for (auto& call : expectedCalls) {
            call.title = title;
        }
        const meetingstest::LogCapture log("com.tallyhollow.PipelineQueue");
        PipelineQueueSettings settings;
        settings.micLabel = "Ann";
        settings.diarizeEnabled = true;
        settings.speakerCount = c.count;
        settings.diarizeMicTrack = c.diarizeMicTrack;
        auto diarizer = std::make_shared<ScriptedDiarizer>();
        if (c.mic) {
            diarizer->answers["mic_16k.wav"] = *c.mic;
        }
        if (c.app) {
            diarizer->answers["app_16k.wav"] = *c.app;
        }
        auto cfg = config(settings);
        cfg.diarizationFactory = [diarizer] { return diarizer; };
        PipelineQueue queue(cfg);
        auto j = job(title);
        const auto stem = "call" + std::to_string(index);
        j.appPath = stored(stem, ArtifactKind::app, bursts(4, {{0.2, 1.0}}));
        j.micPath = stored(stem, ArtifactKind::mic, bursts(4, {{1.5, 2.5}}, 330));
        j.micDelay = 0.5;
        ASSERT_TRUE(queue.enqueue(j));
        finish(queue);

        const auto done = queue.job(j.id);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->state, JobState::done);
        EXPECT_EQ(diarizer->calls, expectedCalls);
        EXPECT_EQ(done->warnings, c.expectedWarnings);
        const auto meeting = meetings->meetingBySlug(targetSlug(j)).value();
        ASSERT_TRUE(meeting);
        EXPECT_EQ(meeting->transcriptMD, c.text.empty() ? unlabelled : c.text);
        if (!c.expectedLog.empty()) {
            const auto lines = log.lines();
            EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& line) {
                return line.find(c.expectedLog) != std::string::npos;
            })) << c.expectedLog;
        }
        EXPECT_EQ(stateChanges(j.id), (std::vector<std::string> {"waiting", "transcribing", "diarizing", "done"}));
        EXPECT_TRUE(workFolders().empty());
    }
}

namespace {

// Index of the first sample above a whisper, or the length.
std::size_t firstSound(const fs::path& file)
{
    auto reader = AudioFileReader::open(file);
    EXPECT_TRUE(reader);
    if (!reader) {
        return 0;
    }
    EXPECT_EQ(reader->sampleRate(), rate);
    const auto samples = AudioMixer::readSamplesFromAudioFile(*reader).value_or(AudioMixer::Track {});
    const auto at = std::ranges::find_if(samples, [](float s) { return std::abs(s) > 0.01F; });
    return std::size_t(at - samples.begin());
}

std::size_t scratchFiles()
{
    const auto dir = RecordingStore::scratchDirectory().value();
    return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST_F(PipelineStagesTest, TheMixForSpeakersComesFromTheFirstSourceAtHand)
{
    const RecordingStore store(folder / "store", keys);
    const auto work = folder / "mixwork";
    const auto mix16k = work / "mix_16k.wav";
    const auto storedMix = stored("m", ArtifactKind::mix, bursts(2, {{0.25, 1.0}}));
    const auto app = stored("t", ArtifactKind::app, bursts(2, {}));
    const auto mic = stored("t", ArtifactKind::mic, bursts(2, {{1.0, 2.0}}));
    const auto gone = folder / "store" / "recordings" / "gone_mix.wav";
    const auto fresh = [&] {
        fs::remove_all(work);
        fs::create_directories(work);
    };
    const auto before = scratchFiles();

    // A mix already in the work folder is used as it is, even with no stored source at all.
    fresh();
    ASSERT_TRUE(AudioMixer::saveWAV(bursts(1, {{0.5, 1.0}}), rate, mix16k));
    EXPECT_EQ(SpeakerLabelling::ensureMixAudio(work, JobContext {}, store), mix16k);
    EXPECT_NEAR(double(firstSound(mix16k)), 8000, 2);

    struct Case {
        std::string name;
        std::optional<fs::path> mixPath, appPath, micPath;
        double micDelay = 0;
        std::size_t expectedStart;  // first sound of the mix, in samples
    };
    const std::vector<Case> cases {
        {"the stored mix wins over the tracks", storedMix, app, mic, 0.5, 4000},
        {"a stored mix that is gone falls back to the tracks", gone, app, mic, 0.5, 24000},
        {"a long delay is held at its limit", std::nullopt, app, mic, 45, 31 * rate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        JobContext context;
        context.mixPath = c.mixPath;
        context.appPath = c.appPath;
        context.micPath = c.micPath;
        context.micDelay = c.micDelay;
        const auto made = SpeakerLabelling::ensureMixAudio(work, context, store);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(*made, mix16k);
        EXPECT_NEAR(double(firstSound(mix16k)), double(c.expectedStart), 2);  // a burst starts at a zero
        EXPECT_EQ(fs::status(mix16k).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }

    fresh();
    JobContext appOnly;
    appOnly.mixPath = gone;
    appOnly.appPath = app;
    EXPECT_EQ(SpeakerLabelling::ensureMixAudio(work, appOnly, store),
              std::unexpected(std::string("No mix audio available for diarization")));

    // A microphone file that is no audio: mixing fails and the app track's decrypted copy goes too.
    fresh();
    JobContext broken;
    broken.appPath = app;
    broken.micPath = folder / "not-audio.wav";
    std::ofstream(*broken.micPath) << "not audio";
    EXPECT_FALSE(SpeakerLabelling::ensureMixAudio(work, broken, store));
    EXPECT_EQ(scratchFiles(), before);
}

TEST_F(PipelineStagesTest, OneMixedTrackIsDiarizedWithTheEngineAndCountTheJobCallsFor)
{
    struct Case {
        std::string name;
        SpeakerCountConstraint count;
        bool micOnlyCapture = false;
        bool answers = true;
        Call expectedCall;
        std::vector<DiarizerMode> expectedModes;  // engines asked of the factory with a mode
        std::string text;  // empty: the unlabelled transcript
        std::vector<std::string> expectedWarnings {};
    };
    const std::string plain = "[00:00] sound of 1.0 seconds\n[00:02] sound of 1.5 seconds";
    const std::vector<Case> cases {
        {"automatic", automatic, false, true, {"mix_16k.wav", automatic, ""}, {},
         "[00:00] A: sound of 1.0 seconds\n[00:02] B: sound of 1.5 seconds"},
        {"an exact count takes the offline engine", exactly(2), false, true, {"mix_16k.wav", exactly(2), ""},
         {DiarizerMode::offline}, "[00:00] A: sound of 1.0 seconds\n[00:02] B: sound of 1.5 seconds"},
        {"a microphone-only capture is one person", automatic, true, true, {"mix_16k.wav", exactly(1), ""}, {},
         "[00:00] B: sound of 1.0 seconds sound of 1.5 seconds"},  // one speaker: one turn
        {"a failing engine leaves the text unlabelled", automatic, false, false, {"mix_16k.wav", automatic, ""}, {},
         "", {failedWarning}},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& c = cases[index];
        SCOPED_TRACE(c.name);
        const std::string title = "Talk " + std::to_string(index);
        PipelineQueueSettings settings;
        settings.diarizeEnabled = true;
        settings.speakerCount = c.count;
        settings.diarizeMicTrack = false;
        auto diarizer = std::make_shared<ScriptedDiarizer>();
        if (c.answers) {
            diarizer->answers["mix_16k.wav"] = ScriptedDiarizer::speakers({{"A", 0.5, 1.5}, {"B", 2.0, 3.5}});
        }
        std::vector<DiarizerMode> modes;
        auto cfg = config(settings);
        cfg.diarizationFactory = [diarizer] { return diarizer; };
        cfg.diarizationFactoryWithMode = [diarizer, &modes](DiarizerMode mode) {
            modes.push_back(mode);
            return diarizer;
        };
        PipelineQueue queue(cfg);
        auto j = job(title);
        j.mixPath = stored("talk" + std::to_string(index), ArtifactKind::mix, bursts(4, {{0.5, 1.5}, {2.0, 3.5}}));
        if (c.micOnlyCapture) {
            CaptureEvidence evidence;
            evidence.expected = {CaptureEvidence::Source::app, CaptureEvidence::Source::mic};
            evidence.retained = {CaptureEvidence::Source::mic};
            j.captureEvidence = evidence;
        }
        ASSERT_TRUE(queue.enqueue(j));
        finish(queue);

        const auto done = queue.job(j.id);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->state, JobState::done);
        auto expectedCall = c.expectedCall;
        expectedCall.title = title;
        EXPECT_EQ(diarizer->calls, std::vector<Call> {expectedCall});
        EXPECT_EQ(modes, c.expectedModes);
        EXPECT_EQ(done->warnings, c.expectedWarnings);
        const auto meeting = meetings->meetingBySlug(targetSlug(j)).value();
        ASSERT_TRUE(meeting);
        EXPECT_EQ(meeting->transcriptMD, c.text.empty() ? plain : c.text);
    }
}

TEST_F(PipelineStagesTest, TwoEspeakVoicesOnOneTrackBecomeTwoSpeakersOfTheMeeting)
{
    namespace vbt = vocalbrook::testing;
    vocalbrook::ModelHub::setOfflineMode(true);
    vbt::writeOfflineBundle(folder / "install" / "models");
    fs::create_directories(folder / "scratch");
    vocalbrook::AudioSourceFactory::setDefaultTemporaryDirectory(folder / "scratch");
    const auto recording = vbt::makeTwoVoiceRecording(
        folder.path(), {{vbt::Voice::a, 1.0, "good morning everyone, thank you for joining the weekly planning meeting"},
                 {vbt::Voice::b, 9.0, "thanks, I have two updates on the release schedule and the budget"},
                 {vbt::Voice::a, 17.0, "please go ahead with the release schedule first, then the budget"},
                 {vbt::Voice::b, 25.0, "the release moves one week because testing found three problems"}},
        33.0);
    auto runtime = std::make_shared<StandInPinnedRuntime>();
    runtime->add("brook.offline.diarization", {folder / "install", "models"});

    PipelineQueueSettings settings;
    settings.diarizeEnabled = true;
    auto cfg = config(settings);
    cfg.diarizationFactory = [runtime]() -> std::shared_ptr<DiarizationProvider> {
        return std::make_shared<BrookDiarizer>(DiarizerMode::offline, OfflineDiarizerTuning {}, runtime);
    };
    PipelineQueue queue(cfg);
    auto j = job("Weekly");
    j.mixPath = stored("weekly", ArtifactKind::mix, recording.samples);
    ASSERT_TRUE(queue.enqueue(j));
    finish(queue);
    vocalbrook::ModelHub::setOfflineMode(false);

    const auto done = queue.job(j.id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->state, JobState::done);
    EXPECT_TRUE(done->warnings.empty());
    const auto meeting = meetings->meetingBySlug(targetSlug(j)).value();
    ASSERT_TRUE(meeting);
    std::set<std::string> speakers;
    const auto turns = meetings->turns(meeting->id);
    for (const auto& turn : turns.value()) {
        speakers.insert(turn.speaker);
    }
    EXPECT_EQ(speakers.size(), 2U) << meeting->transcriptMD.value_or("");
    EXPECT_FALSE(meetings->diarizationSegments(meeting->id).value().empty());
}
