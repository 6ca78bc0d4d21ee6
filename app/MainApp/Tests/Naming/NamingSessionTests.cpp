// The naming session on real databases: a real queue and its stages pause a job for names, a
// new queue restores it, and the user's answer finishes it.

#include "NamingSessionFixture.h"

TEST_F(NamingSessionTest, PausedJobSurvivesARestartAndIsNamedByTheUser)
{
    auto first = std::make_unique<PipelineQueue>(namingConfig());
    auto j = twoVoices("Weekly", annVoice);
    ASSERT_TRUE(first->enqueue(j));
    finish(*first);
    ASSERT_EQ(first->job(j.id)->state, JobState::speakerNamingPending);
    const std::string slug = *first->job(j.id)->namingSlug;
    EXPECT_EQ(reviewState(slug), "awaiting");
    ASSERT_TRUE(current->namingData(j.id));
    EXPECT_FALSE(current->namingData(j.id)->storedAudio.empty());
    first.reset();  // the process goes away; only the databases remain

    auto queue = restart();
    ASSERT_TRUE(queue->job(j.id));
    ASSERT_EQ(queue->job(j.id)->state, JobState::speakerNamingPending);
    const auto restored = current->namingData(j.id);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->mapping, (std::map<std::string, std::string> {{"A", "A"}, {"B", "B"}}));

    const SpeakerAuthorityRecord attested {clock, "operator-attestation", 4, "attested", "9.9", std::nullopt};
    answer(j.id, SpeakerNamingResult::confirmed({{{"A", "Ann"}, {"B", "Bo"}}, {{"Ann", attested}}}));
    ASSERT_TRUE(runUntil([&] { return queue->job(j.id) && queue->job(j.id)->state == JobState::done; }));

    const auto meeting = meetings->meetingBySlug(slug).value();
    ASSERT_TRUE(meeting);
    ASSERT_TRUE(meeting->transcriptMD);
    EXPECT_NE(meeting->transcriptMD->find("Ann:"), std::string::npos) << *meeting->transcriptMD;
    EXPECT_NE(meeting->transcriptMD->find("Bo:"), std::string::npos);
    EXPECT_EQ(meetings->speakerReview(meeting->id).value().size(), 2U);
    EXPECT_FALSE(reviewState(slug));
    EXPECT_FALSE(current->namingData(j.id));
    EXPECT_FALSE(generator->summarised.empty());

    // Only the attested voice is kept.
    const auto voices = people::loadSpeakerProfiles(*meetings, WorkspaceID::personal()).value();
    ASSERT_EQ(voices.size(), 1U);
    EXPECT_EQ(voices[0].name, "Ann");
    EXPECT_TRUE(voices[0].personID);

    auto reading = statsLog->loadRecent(3600, WorkspaceID::personal(), clock + std::chrono::seconds(1));
    const auto events = QCoro::waitFor(reading);
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].action, RecognitionAction::added);
    EXPECT_EQ(events[1].action, RecognitionAction::added);

    // A second recording of Ann alone is named without asking.
    auto again = job("Follow-up");
    auto annOnly = ScriptedDiarizer::speakers({{"A", 0.5, 2.5}});
    annOnly.embeddings = std::map<std::string, std::vector<float>> {{"A", annVoice}};
    again.mixPath = stored("Follow-up", ArtifactKind::mix, bursts(5, {{0.5, 2.5}}));
    diarizer->answers["mix_16k.wav"] = annOnly;
    ASSERT_TRUE(queue->enqueue(again));
    finish(*queue);
    EXPECT_EQ(queue->job(again.id)->state, JobState::done);
    auto rereading = statsLog->loadRecent(3600, WorkspaceID::personal(), clock + std::chrono::hours(1));
    const auto later = QCoro::waitFor(rereading);
    ASSERT_EQ(later.size(), 3U);
    EXPECT_EQ(later[2].action, RecognitionAction::autoAccepted);
    EXPECT_EQ(later[2].userName, "Ann");
}

TEST_F(NamingSessionTest, SkipKeepsAnOptionalReviewAndStaleJobsResolveAtLaunch)
{
    auto queue = std::make_unique<PipelineQueue>(namingConfig());
    auto skipped = twoVoices("Skipped", boVoice);
    ASSERT_TRUE(queue->enqueue(skipped));
    finish(*queue);
    ASSERT_EQ(queue->job(skipped.id)->state, JobState::speakerNamingPending);
    const std::string slug = *queue->job(skipped.id)->namingSlug;
    answer(skipped.id, SpeakerNamingResult::skipped());
    ASSERT_TRUE(runUntil([&] { return queue->job(skipped.id) && queue->job(skipped.id)->state == JobState::done; }));
    EXPECT_EQ(reviewState(slug), "optional");
    EXPECT_FALSE(current->namingData(skipped.id));

    auto stale = twoVoices("Stale", boVoice);
    ASSERT_TRUE(queue->enqueue(stale));
    finish(*queue);
    ASSERT_EQ(queue->job(stale.id)->state, JobState::speakerNamingPending);
    const auto enqueued = queue->job(stale.id)->enqueuedAt;
    queue.reset();

    // Exactly a day of waiting is not stale; a moment more is.
    clock = enqueued + std::chrono::seconds(86'400);
    queue = restart();
    EXPECT_EQ(queue->job(stale.id)->state, JobState::speakerNamingPending);
    queue.reset();
    clock = enqueued + std::chrono::seconds(86'401);
    queue = restart();
    ASSERT_TRUE(runUntil([&] { return queue->job(stale.id) && queue->job(stale.id)->state == JobState::done; }));
    EXPECT_EQ(reviewState(*queue->job(stale.id)->namingSlug), "optional");
}

namespace {

// The saved voices of a workspace whose every write fails.
class UnwritableVoices final : public SpeakerProfileStore {
public:
    bool isPersistent() const override { return true; }
    std::expected<std::vector<StoredSpeaker>, DatabaseError> loadSpeakerProfiles() override { return {}; }
    std::expected<void, DatabaseError> replaceSpeakerProfiles(const std::vector<StoredSpeaker>&,
                                                              const SpeakerProfileWriteContext&) override
    {
        return std::unexpected(DatabaseError {DatabaseError::Kind::statement, 13, "database or disk is full"});
    }
    std::expected<void, DatabaseError> mutateSpeakerProfiles(const SpeakerProfileWriteContext&, const Change& change) override
    {
        std::vector<StoredSpeaker> voices;
        change(voices);
        return std::unexpected(DatabaseError {DatabaseError::Kind::statement, 13, "database or disk is full"});
    }
};

}  // namespace

TEST_F(NamingSessionTest, VoicesThatCouldNotBeSavedBecomeAJobWarning)
{
    auto c = namingConfig();
    c.speakerMatcherFactory = [](const WorkspaceID&) {
        return std::make_shared<SpeakerMatcher>(std::make_shared<UnwritableVoices>(), 0.4F, 0.1F, VoicePseudonymizer::random());
    };
    PipelineQueue queue(std::move(c));
    auto j = twoVoices("Weekly", annVoice);
    ASSERT_TRUE(queue.enqueue(j));
    finish(queue);
    ASSERT_EQ(queue.job(j.id)->state, JobState::speakerNamingPending);
    answer(j.id, SpeakerNamingResult::confirmed({{{"A", "Ann"}, {"B", "Bo"}}, {}}));
    ASSERT_TRUE(runUntil([&] { return queue.job(j.id) && queue.job(j.id)->state == JobState::done; }));
    const auto warnings = queue.job(j.id)->warnings;
    EXPECT_NE(std::ranges::find(warnings, "Saved voices could not be updated"), warnings.end());
}

TEST_F(NamingSessionTest, ExpiryLeavesTheRowsOfJobsStillWaiting)
{
    const SpeakerNamingStore store(meetings, folder / "store");
    SpeakerNamingData data;
    data.jobID = QUuid::createUuid();
    data.meetingTitle = "Old";
    ASSERT_TRUE(store.save(data, "waiting-slug"));
    ASSERT_TRUE(store.save(data, "finished-slug"));
    const auto removed = store.expireSessions(clock + std::chrono::hours(1), {"waiting-slug"});
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 1);
    EXPECT_EQ(reviewState("waiting-slug"), "awaiting");
    EXPECT_FALSE(reviewState("finished-slug"));
}

namespace {

using Loaded = std::expected<std::optional<std::filesystem::path>, std::string>;

// A load that finishes after `delay`, with a real snippet file.
SpeakerSnippetRequestCoordinator::Load cutAfter(std::filesystem::path file, std::chrono::milliseconds delay)
{
    return [file, delay]() -> QCoro::Task<Loaded> {
        std::ofstream(file) << "RIFF";
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(delay);
        co_await timer;
        co_return Loaded {file};
    };
}

}  // namespace

TEST_F(NamingSessionTest, OnlyTheLatestSnippetRequestReports)
{
    SpeakerSnippetRequestCoordinator coordinator;
    std::vector<std::string> reported;
    std::vector<std::filesystem::path> played;
    const auto play = [&](const std::filesystem::path& file) -> std::expected<double, std::string> {
        played.push_back(file);
        return 0.05;
    };
    const auto first = folder / "first.wav";
    const auto second = folder / "second.wav";
    // Two requests in quick succession: the first, still loading, goes stale.
    coordinator.start(cutAfter(first, 50ms), play, [&] { reported.push_back("first finished"); },
                      [&](const std::string& error) { reported.push_back("first " + error); });
    coordinator.start(cutAfter(second, 10ms), play, [&] { reported.push_back("second finished"); },
                      [&](const std::string& error) { reported.push_back("second " + error); });
    ASSERT_TRUE(runUntil([&] { return !fs::exists(first) && !reported.empty(); }, 5s));
    EXPECT_EQ(reported, std::vector<std::string> {"second finished"});
    EXPECT_EQ(played, std::vector<std::filesystem::path> {second});

    // Cancelled while playing: no finish.
    reported.clear();
    coordinator.start(cutAfter(folder / "third.wav", 0ms), [&](const std::filesystem::path&) -> std::expected<double, std::string> {
        return 10.0;
    }, [&] { reported.push_back("third finished"); }, [&](const std::string&) { reported.push_back("third failed"); });
    ASSERT_TRUE(runUntil([&] { return fs::exists(folder / "third.wav"); }, 5s));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    coordinator.cancel();
    runUntil([] { return false; }, 200ms);
    EXPECT_TRUE(reported.empty());

    // Playback fails: the error is reported and the unplayed file deleted.
    const auto fourth = folder / "fourth.wav";
    coordinator.start(cutAfter(fourth, 0ms), [](const std::filesystem::path&) -> std::expected<double, std::string> {
        return std::unexpected(std::string("No audio output."));
    }, [&] { reported.push_back("fourth finished"); }, [&](const std::string& error) { reported.push_back(error); });
    ASSERT_TRUE(runUntil([&] { return !reported.empty(); }, 5s));
    EXPECT_EQ(reported, std::vector<std::string> {"No audio output."});
    EXPECT_FALSE(fs::exists(fourth));
}

TEST_F(NamingSessionTest, RenameMergeAndDeleteReachThePersons)
{
    const SpeakerMatcher matcher(std::make_shared<WorkspaceScopedProfileStore>(meetings, WorkspaceID::personal()), 0.4F,
                                 0.1F, VoicePseudonymizer::random());
    const SpeakerAuthorityRecord attested {clock, "operator-attestation", 4, "attested", "9.9", std::nullopt};
    ASSERT_TRUE(matcher.updateDB({{"S1", "Ann"}, {"S2", "Ben"}, {"S3", "Cy"}}, {{"S1", annVoice}, {"S2", boVoice}, {"S3", {0, 0, 1}}},
                                 {{"Ann", attested}, {"Ben", attested}, {"Cy", attested}}, {{"S1", 5}, {"S2", 5}, {"S3", 5}},
                                 "m1", std::nullopt, false, clock));
    const auto personOf = [&](const std::string& name) {
        const auto voices = people::loadSpeakerProfiles(*meetings, WorkspaceID::personal()).value();
        for (const auto& voice : voices) {
            if (voice.name == name) {
                return *voice.personID;
            }
        }
        return std::string();
    };
    const std::string ann = personOf("Ann");
    const std::string ben = personOf("Ben");
    const std::string cy = personOf("Cy");
    ASSERT_FALSE(ann.empty());
    const auto person = [&](const std::string& id) {
        return meetingstest::rows(*meetings, "SELECT deleted_reason, merged_into FROM person WHERE id = ?", {id}).at(0);
    };

    EXPECT_EQ(matcher.renameSpeaker("Ann", "Ben"), SpeakerMatcher::RenameResult::merged);
    EXPECT_EQ(person(ann), (std::vector<std::string> {"merged", ben}));
    EXPECT_EQ(matcher.renameSpeaker("Cy", "Cyrus"), SpeakerMatcher::RenameResult::renamed);
    EXPECT_EQ(personOf("Cyrus"), cy);  // a rename keeps the person
    EXPECT_TRUE(matcher.deleteSpeaker("Ben"));
    EXPECT_EQ(person(ben).at(0), "forgotten");
    EXPECT_EQ(matcher.allSpeakerNames(), std::vector<std::string> {"Cyrus"});
}

TEST_F(NamingSessionTest, SkippingAJobWithoutASlugStillLetsItGo)
{
    PipelineQueue queue(namingConfig());
    auto j = twoVoices("No slug", boVoice);
    ASSERT_TRUE(queue.enqueue(j));
    finish(queue);
    ASSERT_EQ(queue.job(j.id)->state, JobState::speakerNamingPending);
    ASSERT_TRUE(queue.changeJob(j.id, [](PipelineJob& job) { job.namingSlug.reset(); }));
    answer(j.id, SpeakerNamingResult::skipped());
    // The window would otherwise keep offering a job that has finished.
    EXPECT_FALSE(current->namingData(j.id));
    ASSERT_TRUE(runUntil([&] { return queue.job(j.id) && queue.job(j.id)->state == JobState::done; }));
}
