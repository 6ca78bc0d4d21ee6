// Re-analysis of a job that waits for names, on the real queue and encrypted databases: the
// stored working audio is diarized again from decrypted scratch copies, and every outcome comes
// back through the payload, the job state and the saved naming session.

#include "NamingSessionFixture.h"

#include "Naming/SpeakerNamingStore.h"

namespace {

const std::vector<float> cyVoice {0, 1, 0};

// Decrypted copies of this run that still exist.
std::size_t scratchCopiesLeft()
{
    std::error_code ignored;
    std::size_t count = 0;
    for (auto entry = fs::directory_iterator(RecordingStore::launchScratchDir(), ignored);
         entry != fs::directory_iterator(); entry.increment(ignored)) {
        ++count;
    }
    return count;
}

class ReanalysisTest : public NamingSessionTest {
protected:
    // A two-voice job ("A" sounds like Ann, "B" like nobody known) waiting for names.
    QUuid paused(PipelineQueue& queue)
    {
        auto j = twoVoices("Weekly", annVoice);
        EXPECT_TRUE(queue.enqueue(j));
        finish(queue);
        EXPECT_EQ(queue.job(j.id)->state, JobState::speakerNamingPending);
        return j.id;
    }

    // The answer's re-analysis has ended and the job waits for names again.
    bool settled(const PipelineQueue& queue, const QUuid& id)
    {
        return runUntil([&] {
            return !current->isReanalysing(id) && queue.job(id) && queue.job(id)->state == JobState::speakerNamingPending;
        });
    }

    // Puts a changed payload in place of the job's own, as if name resolution had left it.
    void replacePayload(PipelineQueue& queue, const QUuid& id, const std::function<void(SpeakerNamingData&)>& change)
    {
        auto data = *current->namingData(id);
        change(data);
        current->saveNamingData(data, *queue.job(id)->namingSlug);
        current->holdForNaming(std::move(data), {}, {});
    }

    std::optional<SpeakerNamingData> saved(const PipelineQueue& queue, const QUuid& id) const
    {
        const SpeakerNamingStore store(meetings, folder / "store");
        return store.load(*queue.job(id)->namingSlug);
    }

    static std::optional<std::string> transcriptOf(const PipelineQueue& queue, const QUuid& id)
    {
        const auto* results = queue.results(id);
        return results ? results->finalTranscript : std::nullopt;
    }

    static DiarizationResult threeSpeakers()
    {
        auto rerun = ScriptedDiarizer::speakers({{"S1", 0.5, 2.5}, {"S2", 3.0, 3.7}, {"S3", 3.8, 4.5}});
        rerun.embeddings = std::map<std::string, std::vector<float>> {
            {"S1", {0.99F, 0.05F, 0}}, {"S2", {0, 0.05F, 1}}, {"S3", cyVoice}};
        return rerun;
    }
};

}  // namespace

TEST_F(ReanalysisTest, AnExactCountTheVoicesCannotMeetFailsAndACancelKeepsThatState)
{
    PipelineQueue queue(namingConfig());
    const QUuid id = paused(queue);
    const auto before = *current->namingData(id);
    const std::size_t calls = diarizer->calls.size();
    const std::size_t scratch = scratchCopiesLeft();
    diarizer->enforceExactCount = true;
    diarizer->otherwise = "mix_16k.wav";  // the same two voices as the first analysis
    const meetingstest::LogCapture log("com.tallyhollow.SpeakerNamingSession");

    answer(id, SpeakerNamingResult::reanalyze(SpeakerCountConstraint::exactTotal(3), {{"A", "Ann"}}));
    ASSERT_TRUE(settled(queue, id));
    const std::string mismatch = "Couldn't find exactly 3 speakers. Found 2. Try again or use Automatic.";
    const auto failed = *current->namingData(id);
    EXPECT_EQ(failed.analysisState.kind, SpeakerAnalysisState::Kind::failed);
    EXPECT_EQ(failed.analysisState.message, mismatch);
    EXPECT_EQ(failed.mapping, before.mapping);
    EXPECT_EQ(failed.embeddings, before.embeddings);
    EXPECT_NE(failed.revision, before.revision);
    EXPECT_EQ(saved(queue, id)->analysisState, failed.analysisState);
    EXPECT_EQ(log.count("Late re-diarization failed: " + mismatch), 1U);
    // The engine read a decrypted copy of the sealed working audio, and the copy is gone.
    ASSERT_EQ(diarizer->calls.size(), calls + 1);
    EXPECT_EQ(diarizer->calls.back().count, SpeakerCountConstraint::exactTotal(3));
    EXPECT_FALSE(diarizer->handed.back().sealed);
    EXPECT_FALSE(fs::exists(diarizer->handed.back().path));
    EXPECT_EQ(scratchCopiesLeft(), scratch);

    // Stopped while the engine works: the failed state comes back as it was.
    diarizer->holding = true;
    answer(id, SpeakerNamingResult::reanalyze(SpeakerCountConstraint::automatic(), {}));
    ASSERT_TRUE(runUntil([&] { return diarizer->calls.size() == calls + 2; }));
    EXPECT_TRUE(current->isReanalysing(id));
    EXPECT_EQ(current->namingData(id)->analysisState,
              SpeakerAnalysisState::analyzing(SpeakerAnalysisStage::analyzingVoices));
    EXPECT_EQ(queue.job(id)->state, JobState::diarizing);
    EXPECT_EQ(scratchCopiesLeft(), scratch + 1);
    answer(id, SpeakerNamingResult::reanalyze(SpeakerCountConstraint::exactTotal(2), {}));  // one at a time
    answer(id, SpeakerNamingResult::cancelReanalysis());
    ASSERT_TRUE(settled(queue, id));
    EXPECT_EQ(diarizer->calls.size(), calls + 2);
    const auto restored = *current->namingData(id);
    EXPECT_EQ(restored.analysisState, failed.analysisState);
    EXPECT_EQ(restored.mapping, before.mapping);
    EXPECT_EQ(saved(queue, id)->analysisState, failed.analysisState);
    EXPECT_EQ(scratchCopiesLeft(), scratch);
    EXPECT_EQ(log.count("Late re-diarization failed"), 1U) << "a stop is no failure";
}

// The names typed so far survive an analysis that fails or is stopped: those the request
// carried, and those typed while it ran.
TEST_F(ReanalysisTest, TypedNamesOutliveAFailedOrStoppedAnalysis)
{
    PipelineQueue queue(namingConfig());
    const QUuid id = paused(queue);
    const std::size_t calls = diarizer->calls.size();
    diarizer->enforceExactCount = true;
    diarizer->otherwise = "mix_16k.wav";
    answer(id, SpeakerNamingResult::reanalyze(SpeakerCountConstraint::exactTotal(3), {{"A", "Ann"}}));
    ASSERT_TRUE(settled(queue, id));
    ASSERT_EQ(current->namingData(id)->analysisState.kind, SpeakerAnalysisState::Kind::failed);
    const std::map<std::string, std::string> requested {{"A", "Ann"}};
    EXPECT_EQ(current->namingData(id)->draftNames, requested);
    EXPECT_EQ(saved(queue, id)->draftNames, requested);

    diarizer->holding = true;
    answer(id, SpeakerNamingResult::reanalyze(SpeakerCountConstraint::automatic(), {{"A", "Ann"}}));
    ASSERT_TRUE(runUntil([&] { return diarizer->calls.size() == calls + 2; }));
    const std::map<std::string, std::string> typedMeanwhile {{"A", "Ann"}, {"B", "Bo"}};
    current->saveDraftNames(id, typedMeanwhile);
    answer(id, SpeakerNamingResult::cancelReanalysis());
    ASSERT_TRUE(settled(queue, id));
    EXPECT_EQ(current->namingData(id)->draftNames, typedMeanwhile);
    EXPECT_EQ(saved(queue, id)->draftNames, typedMeanwhile);
}

// Killed while its speakers are analysed again, the job comes back waiting for names on its
// stored working audio, with the speakers and names it had; nothing is processed again.
TEST_F(ReanalysisTest, ARestartDuringAnAnalysisBringsTheNamingWaitBack)
{
    auto queue = std::make_unique<PipelineQueue>(namingConfig());
    const QUuid id = paused(*queue);
    const auto before = *current->namingData(id);
    const std::size_t calls = diarizer->calls.size();
    const std::size_t transcriptions = engine->heard.size();
    diarizer->otherwise = "mix_16k.wav";
    diarizer->holding = true;
    answer(id, SpeakerNamingResult::reanalyze(SpeakerCountConstraint::automatic(), {{"A", "Ann"}}));
    ASSERT_TRUE(runUntil([&] { return diarizer->calls.size() == calls + 1; }));
    ASSERT_EQ(queue->job(id)->state, JobState::diarizing);
    auto flushing = queue->flushed();
    QCoro::waitFor(flushing);

    // What the killed process left is all the next one reads; the first is left as it is.
    auto restarted = restart();
    ASSERT_TRUE(restarted->job(id));
    EXPECT_EQ(restarted->job(id)->state, JobState::speakerNamingPending);
    const auto data = current->namingData(id);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->analysisState, SpeakerAnalysisState::idle());
    EXPECT_EQ(data->mapping, before.mapping);
    EXPECT_EQ(data->storedAudio, before.storedAudio);
    EXPECT_EQ(data->draftNames, (std::map<std::string, std::string> {{"A", "Ann"}}));
    EXPECT_EQ(engine->heard.size(), transcriptions) << "the recording is not transcribed again";
    EXPECT_EQ(diarizer->calls.size(), calls + 1);
}

TEST_F(ReanalysisTest, AnAutomaticRunReplacesTheSpeakersAndCarriesTypedNames)
{
    PipelineQueue queue(namingConfig());
    const QUuid id = paused(queue);
    const auto before = *current->namingData(id);
    const auto transcriptBefore = transcriptOf(queue, id);
    // Saved voices: Cy sounds like the new third speaker, Dee like the speaker the user calls Ann.
    const SpeakerMatcher matcher(std::make_shared<WorkspaceScopedProfileStore>(meetings, WorkspaceID::personal()), 0.4F,
                                 0.1F, VoicePseudonymizer::random());
    const SpeakerAuthorityRecord attested {clock, "operator-attestation", 4, "attested", "9.9", std::nullopt};
    ASSERT_TRUE(matcher.updateDB({{"x", "Cy"}, {"y", "Dee"}}, {{"x", cyVoice}, {"y", annVoice}},
                                 {{"Cy", attested}, {"Dee", attested}}, {{"x", 5}, {"y", 5}}, "earlier", std::nullopt,
                                 false, clock));
    diarizer->answers["rerun"] = threeSpeakers();
    diarizer->otherwise = "rerun";
    diarizer->mode = DiarizerMode::offline;

    // A blank draft carries nothing and leaves its nearest new speaker free.
    answer(id, SpeakerNamingResult::reanalyze(SpeakerCountConstraint::automatic(), {{"A", "  Ann\n"}, {"B", " \n "}}));
    ASSERT_TRUE(settled(queue, id));
    const auto data = *current->namingData(id);
    EXPECT_EQ(data.analysisState, SpeakerAnalysisState::succeeded(2));
    EXPECT_EQ(data.mapping, (std::map<std::string, std::string> {{"S1", "Ann"}, {"S2", "S2"}, {"S3", "Cy"}}));
    EXPECT_FALSE(data.draftNames);
    EXPECT_FALSE(data.trackDiarization);
    EXPECT_EQ(data.segments.size(), 3U);
    EXPECT_EQ(data.transcriptSegments, before.transcriptSegments);
    EXPECT_EQ(data.storedAudio, before.storedAudio);
    EXPECT_EQ(saved(queue, id)->mapping, data.mapping);
    EXPECT_EQ(diarizer->calls.back().count, SpeakerCountConstraint::automatic());
    EXPECT_EQ(queue.usedDiarizerMode(id), DiarizerMode::offline);
    const auto transcript = transcriptOf(queue, id).value_or("");
    EXPECT_NE(transcript.find("Ann:"), std::string::npos) << transcript;
    EXPECT_NE(transcriptBefore, transcript);

    // The new speakers are named and the job finishes; outcomes compare with what the matcher
    // suggested for them.
    answer(id, SpeakerNamingResult::confirmed({{{"S1", "Ann"}, {"S2", "Bo"}, {"S3", "Cy"}}, {}}));
    ASSERT_TRUE(runUntil([&] { return queue.job(id) && queue.job(id)->state == JobState::done; }));
    auto reading = statsLog->loadRecent(3600, WorkspaceID::personal(), clock + std::chrono::seconds(1));
    const auto events = QCoro::waitFor(reading);
    std::map<std::string, RecognitionAction> actions;
    for (const auto& event : events) {
        actions.emplace(event.label, event.action);
    }
    EXPECT_EQ(actions, (std::map<std::string, RecognitionAction> {{"S1", RecognitionAction::corrected},
                                                                  {"S2", RecognitionAction::added},
                                                                  {"S3", RecognitionAction::accepted}}));
}

TEST_F(ReanalysisTest, WithoutASlugNothingStartsAndNothingChanges)
{
    PipelineQueue queue(namingConfig());
    const QUuid id = paused(queue);
    const auto before = *current->namingData(id);
    const std::size_t calls = diarizer->calls.size();
    ASSERT_TRUE(queue.changeJob(id, [](PipelineJob& job) { job.namingSlug.reset(); }));
    const meetingstest::LogCapture log("com.tallyhollow.SpeakerNamingSession");
    answer(id, SpeakerNamingResult::reanalyze(SpeakerCountConstraint::automatic(), {}));
    ASSERT_TRUE(runUntil([&] { return !current->isReanalysing(id); }));
    EXPECT_EQ(log.count("Cannot re-diarize: missing data or configuration"), 1U);
    EXPECT_EQ(*current->namingData(id), before);
    EXPECT_EQ(diarizer->calls.size(), calls);
    EXPECT_EQ(queue.job(id)->state, JobState::speakerNamingPending);
}

TEST_F(ReanalysisTest, WithoutTranscriptSegmentsTheSpeakersChangeButTheTranscriptStays)
{
    PipelineQueue queue(namingConfig());
    const QUuid id = paused(queue);
    replacePayload(queue, id, [](SpeakerNamingData& data) { data.transcriptSegments.clear(); });
    const auto transcriptBefore = transcriptOf(queue, id);
    diarizer->answers["rerun"] = threeSpeakers();
    diarizer->otherwise = "rerun";
    const meetingstest::LogCapture log("com.tallyhollow.SpeakerNamingSession");
    answer(id, SpeakerNamingResult::reanalyze(SpeakerCountConstraint::automatic(), {}));
    ASSERT_TRUE(settled(queue, id));
    EXPECT_EQ(current->namingData(id)->mapping.size(), 3U);
    EXPECT_EQ(transcriptOf(queue, id), transcriptBefore);
    const auto warnings = queue.job(id)->warnings;
    EXPECT_NE(std::ranges::find(warnings, "This recording has no saved transcript segments, so the re-run's speaker "
                                          "changes could not be applied to the transcript"),
              warnings.end());
    EXPECT_EQ(log.count("Late re-diarization: no persisted transcript segments"), 1U);
}

TEST_F(ReanalysisTest, AMicrophoneAloneIsOnePersonWhenItIsNotSplit)
{
    PipelineQueueSettings settings;
    settings.diarizeMicTrack = false;
    PipelineQueue queue(namingConfig(settings));
    const QUuid id = paused(queue);
    replacePayload(queue, id, [](SpeakerNamingData& data) { data.singleSourceTrack = TranscriptSourceTrack::mic; });
    diarizer->answers["rerun"] = threeSpeakers();
    diarizer->otherwise = "rerun";
    answer(id, SpeakerNamingResult::reanalyze(SpeakerCountConstraint::exactTotal(4), {}));
    ASSERT_TRUE(settled(queue, id));
    EXPECT_EQ(diarizer->calls.back().count, SpeakerCountConstraint::exactTotal(1));
    const auto data = *current->namingData(id);
    EXPECT_EQ(data.analysisState, SpeakerAnalysisState::succeeded(2));
    EXPECT_EQ(data.mapping.size(), 1U);
}

TEST_F(ReanalysisTest, BothTracksAreReadDecryptedAndMergedWithTheirPrefixes)
{
    PipelineQueue queue(namingConfig());
    const QUuid id = paused(queue);
    const auto app = storedHere("Weekly-tracks", ArtifactKind::app16k, bursts(5, {{0.5, 2.5}}));
    const auto mic = storedHere("Weekly-tracks", ArtifactKind::mic16k, bursts(5, {{3.0, 4.5}}));
    replacePayload(queue, id, [&](SpeakerNamingData& data) {
        data.isDualSource = true;
        data.storedAudio = {{"app16k", app}, {"mic16k", mic}};
    });
    // The microphone's turn lands after the remote one once shifted by the job's delay.
    ASSERT_TRUE(queue.changeJob(id, [](PipelineJob& job) { job.micDelay = 3.0; }));
    auto one = ScriptedDiarizer::speakers({{"S1", 0.5, 2.5}});
    one.embeddings = std::map<std::string, std::vector<float>> {{"S1", cyVoice}};
    diarizer->answers["rerun"] = one;
    diarizer->otherwise = "rerun";
    const std::size_t calls = diarizer->calls.size();
    const std::size_t scratch = scratchCopiesLeft();
    answer(id, SpeakerNamingResult::reanalyze(SpeakerCountConstraint::automatic(), {}));
    ASSERT_TRUE(settled(queue, id));

    ASSERT_EQ(diarizer->calls.size(), calls + 2);
    for (std::size_t i = calls; i < calls + 2; ++i) {
        EXPECT_FALSE(diarizer->handed[i].sealed);
        EXPECT_FALSE(fs::exists(diarizer->handed[i].path));
    }
    EXPECT_EQ(scratchCopiesLeft(), scratch);
    const auto data = *current->namingData(id);
    EXPECT_EQ(data.analysisState.kind, SpeakerAnalysisState::Kind::succeeded);
    std::set<std::string> labels;
    for (const auto& [label, name] : data.mapping) {
        labels.insert(label);
    }
    EXPECT_EQ(labels, (std::set<std::string> {"M_S1", "R_S1"}));
    ASSERT_TRUE(data.trackDiarization);
    EXPECT_EQ(data.trackDiarization->app.size(), 1U);
    EXPECT_EQ(data.trackDiarization->mic.size(), 1U);
}

TEST_F(ReanalysisTest, CancellingTheJobEndsItsAnalysisAndLeavesOtherProcessingAlone)
{
    PipelineQueue queue(namingConfig());
    const QUuid id = paused(queue);
    const std::size_t calls = diarizer->calls.size();
    const std::size_t scratch = scratchCopiesLeft();
    diarizer->otherwise = "mix_16k.wav";
    diarizer->holding = true;
    answer(id, SpeakerNamingResult::reanalyze(SpeakerCountConstraint::automatic(), {}));
    ASSERT_TRUE(runUntil([&] { return diarizer->calls.size() == calls + 1; }));

    // Another recording is being transcribed meanwhile; cancelling the first job must not stop it.
    engine->holding = true;
    auto other = twoVoices("Other", boVoice);
    ASSERT_TRUE(queue.enqueue(other));
    ASSERT_TRUE(runUntil([&] { return queue.job(other.id) && queue.job(other.id)->state == JobState::transcribing; }));
    queue.cancelJob(id);
    EXPECT_FALSE(queue.job(id));
    EXPECT_FALSE(current->isReanalysing(id));
    EXPECT_FALSE(current->namingData(id));
    EXPECT_TRUE(runUntil([&] { return scratchCopiesLeft() == scratch; }));

    engine->holding = false;
    diarizer->holding = false;
    ASSERT_TRUE(runUntil([&] {
        return queue.job(other.id) && queue.job(other.id)->state == JobState::speakerNamingPending;
    }));
    EXPECT_FALSE(current->namingData(id)) << "the stopped analysis published nothing";
}
