#include "PassesTestSupport.h"

#include "Pipeline/Queue/PipelineRecords.h"
#include "Pipeline/Queue/QueueRestore.h"

#include "Audio/Store/RecordingStoreError.h"

using namespace passestest;
using namespace std::chrono_literals;

namespace {

const jsonenc::Timestamp enqueued {std::chrono::sys_days {std::chrono::January / 5 / 2026}};

PipelineJob job(JobState state, std::optional<fs::path> mix = std::nullopt)
{
    auto made = PipelineJob::make("Restored", "Zoom", enqueued);
    made.state = state;
    made.mixPath = std::move(mix);
    made.namingSlug = "slug-" + made.opsKey.substr(0, 6);
    return made;
}

QueueRestore::Facts facts(std::optional<jsonenc::Timestamp> completedAt = std::nullopt)
{
    return {
        .fileExists = [](const fs::path& path) { return path.filename() != "gone_mix.wav"; },
        .completedAt = [completedAt](const std::string&) { return completedAt; },
    };
}

}  // namespace

TEST(QueueRestoreRules, WhichSavedJobsComeBackAndInWhichState)
{
    struct Case {
        const char* name;
        PipelineJob saved;
        std::optional<jsonenc::Timestamp> meetingCompletedAt;
        std::optional<JobState> restored;  // none: dropped
    };
    auto userFile = job(JobState::waiting, "/originals/gone_mix.wav");
    userFile.sourceIsUserFile = true;
    const Case cases[] = {
        {"in flight waits again", job(JobState::diarizing, "/c/S/a_mix.wav"), std::nullopt, JobState::waiting},
        {"done is dropped", job(JobState::done, "/c/S/a_mix.wav"), std::nullopt, std::nullopt},
        {"a capture job whose mix is gone is dropped", job(JobState::waiting, "/c/S/gone_mix.wav"), std::nullopt,
         std::nullopt},
        {"a job awaiting names keeps its place without its mix", job(JobState::speakerNamingPending, "/c/S/gone_mix.wav"),
         std::nullopt, JobState::speakerNamingPending},
        {"an import keeps its place without its original", userFile, std::nullopt, JobState::waiting},
        {"a job without a mix stays", job(JobState::storing), std::nullopt, JobState::storing},
        {"a failure whose meeting was completed since is dropped", job(JobState::error), enqueued + 1ms, std::nullopt},
        {"a failure whose meeting was completed before stays", job(JobState::error), enqueued, JobState::error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto saved = c.saved;
        saved.deleteOriginals = true;
        const auto plan = QueueRestore::plan({saved}, {}, facts(c.meetingCompletedAt));
        ASSERT_EQ(plan.jobs.size(), c.restored ? 1u : 0u);
        if (c.restored) {
            EXPECT_EQ(plan.jobs.front().state, *c.restored);
            EXPECT_FALSE(plan.jobs.front().deleteOriginals);
        }
    }
}

TEST(QueueRestoreRules, ImportRecordsBecomeJobsUnlessTheirMeetingIsGoneOrCompleted)
{
    MeetingRow meeting;
    meeting.id = "M1";
    meeting.title = "Title in the database";
    meeting.workspaceID = "work";
    const RecordingStoreIngested::File stored {ArtifactKind::mix, "recordings/abc_mix.wav.sealed", std::nullopt};
    const auto record = [&](bool ready, bool withFile, const PipelineJob& inRecord) {
        MeetingImport made;
        made.meetingID = "M1";
        made.job = PipelineJobCodec::toJson(inRecord).value();
        made.stem = "0123456789abcdef";
        made.sources = {{ArtifactKind::mix, "/originals/a.wav", withFile ? std::optional(stored) : std::nullopt}};
        made.ready = ready;
        return made;
    };
    const auto importing = job(JobState::storing, "/originals/a.wav");
    auto completed = meeting;
    completed.completedAt = enqueued;
    auto queuedWaiting = importing;
    queuedWaiting.state = JobState::waiting;
    auto waitingForRoom = importing;
    waitingForRoom.error = RecordingStoreError::noRoomToSave(5'000'000, 1'000, "/data/recordings").userMessage();

    struct Case {
        const char* name;
        QueueRestore::ImportWithMeeting import;
        std::vector<PipelineJob> saved;
        std::optional<JobState> state;
        std::optional<std::string> error;
        bool provisional;
        bool removed;
    };
    const Case cases[] = {
        {"unfinished with a stored file", {record(false, true, importing), meeting}, {}, JobState::error,
         QueueRestore::importInterruptedText, false, false},
        {"unfinished with nothing stored is provisional again", {record(false, false, importing), meeting}, {},
         JobState::error, QueueRestore::importInterruptedText, true, false},
        {"unfinished while it waited for room goes on copying", {record(false, false, waitingForRoom), meeting}, {},
         JobState::storing, std::nullopt, true, false},
        {"ready, the snapshot lost the job", {record(true, true, importing), meeting}, {}, JobState::storing,
         std::nullopt, false, false},
        {"ready, the snapshot already has it further on", {record(true, true, importing), meeting}, {queuedWaiting},
         JobState::waiting, std::nullopt, false, false},
        {"the meeting is gone", {record(false, true, importing), std::nullopt}, {}, std::nullopt, std::nullopt, false,
         false},
        {"the meeting has been completed", {record(false, true, importing), completed}, {}, std::nullopt, std::nullopt,
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueRestore::Plan plan;
        plan.jobs = c.saved;
        QueueRestore::restoreImports(plan, {c.import});
        ASSERT_EQ(plan.jobs.size(), c.state ? 1u : 0u);
        if (c.state) {
            EXPECT_EQ(plan.jobs.front().state, *c.state);
            EXPECT_EQ(plan.jobs.front().error, c.error);
            EXPECT_EQ(plan.storedStems.at(importing.id), "0123456789abcdef");
        }
        if (c.state && c.saved.empty()) {
            EXPECT_EQ(plan.jobs.front().meetingTitle, "Title in the database");
            EXPECT_EQ(plan.jobs.front().workspaceID, WorkspaceID {"work"});
        }
        EXPECT_EQ(plan.provisional.contains(importing.id), c.provisional);
        EXPECT_EQ(plan.importsToRemove == std::vector<std::string> {"M1"}, c.removed);
    }
}

namespace {

class QueueRestoreTest : public PassesTest {
protected:
    void save(const std::vector<PipelineJob>& jobs)
    {
        ASSERT_TRUE((PipelineSnapshot {ops, meetings}.save(jobs)).has_value());
    }
    std::unique_ptr<PipelineQueue> restored()
    {
        auto queue = makeQueue();
        auto loading = queue->loadSnapshot();
        QCoro::waitFor(loading);
        return queue;
    }
};

}  // namespace

TEST_F(QueueRestoreTest, AJobAwaitingNamesWhoseNamingDataIsGoneFailsWithAReviewHint)
{
    auto pending = job(JobState::speakerNamingPending, toneWav(folder / "named_mix.wav"));
    save({pending});
    const auto queue = restored();
    const auto back = queue->job(pending.id).value();
    EXPECT_EQ(back.state, JobState::error);
    EXPECT_EQ(back.error, QueueRestore::namingLostText);
    EXPECT_TRUE(queue->pendingSpeakerNamingJobs().empty());
}

TEST_F(QueueRestoreTest, AStoringJobIsStoredAgainUnlessALiveRecorderHoldsItsSession)
{
    const fs::path held = sessionFolder(false);
    const fs::path unheld = sessionFolder(false);
    for (const auto& session : {held, unheld}) toneWav(session / "rec_mix.wav");
    auto heldJob = job(JobState::storing, held / "rec_mix.wav");
    auto freeJob = job(JobState::storing, unheld / "rec_mix.wav");
    heldJob.namingSlug.reset();
    freeJob.namingSlug.reset();
    save({heldJob, freeJob});

    const ForeignLock recorder(held);
    const auto queue = restored();
    settle(*queue);

    EXPECT_EQ(queue->job(heldJob.id)->state, JobState::storing);
    EXPECT_EQ(names(held), (std::vector<std::string> {CaptureSessionLease::lockFileName, "capture-facts.json", "rec_mix.wav"}));
    const auto stored = queue->job(freeJob.id).value();
    EXPECT_EQ(stored.state, JobState::waiting);
    EXPECT_EQ(stored.mixPath->parent_path(), storeDir() / "recordings");
    EXPECT_FALSE(fs::exists(unheld)) << "its audio stored, the session folder it came from goes";
}

TEST_F(QueueRestoreTest, AnInterruptedImportComesBackAsAFailureTheUserCanRetry)
{
    auto queue = makeQueue();
    auto importing = job(JobState::waiting, toneWav(folder / "import_a.wav"));
    importing.namingSlug.reset();
    importing.sourceIsUserFile = true;
    importing.micPath = folder / "missing_b.wav";
    ASSERT_TRUE(queue->enqueue(importing));
    settle(*queue);
    const std::string slug = *queue->job(importing.id)->namingSlug;
    // The snapshot as a crash in the middle of the import left it.
    auto crashed = *queue->job(importing.id);
    crashed.state = JobState::storing;
    crashed.error.reset();
    save({crashed});
    queue.reset();

    const auto again = restored();
    const auto back = again->job(importing.id).value();
    EXPECT_EQ(back.state, JobState::error);
    EXPECT_EQ(back.error, QueueRestore::importInterruptedText);
    EXPECT_TRUE(again->storedAudio(importing.id).has_value());
    EXPECT_FALSE(again->isProvisional(importing.id));  // one file was stored
    EXPECT_TRUE(meetings->pendingImport(slug).value().has_value());
}

// A fresh queue reads the saved one while jobs already arrive (the first file added after launch
// builds the queue and lands in it at once): what the restore reads of such a job is its own
// storing pass's work, not something an earlier run left behind.
TEST_F(QueueRestoreTest, AFileAddedWhileTheQueueIsRestoredKeepsItsOwnState)
{
    // Its import record written, not finished yet: no storing pass here, so it stays half done.
    const auto made = makeQueue(false);
    PipelineQueue& queue = *made;
    queue.holdSnapshotWrites();
    auto adding = job(JobState::waiting, toneWav(folder / "added.wav"));
    adding.namingSlug.reset();
    adding.sourceIsUserFile = true;
    ASSERT_TRUE(queue.enqueue(adding));
    ASSERT_EQ(queue.job(adding.id)->state, JobState::storing);
    const std::string slug = *queue.job(adding.id)->namingSlug;
    const auto meeting = meetings->meetingBySlug(slug).value();
    ASSERT_TRUE(meeting.has_value());
    MeetingImport record;
    record.meetingID = meeting->id;
    record.job = PipelineJobCodec::toJson(*queue.job(adding.id)).value();
    record.stem = "0123456789abcdef";
    record.sources.push_back({ArtifactKind::mix, *adding.mixPath, std::nullopt});
    ASSERT_TRUE(meetings->saveImport(record).has_value());

    auto loading = queue.loadSnapshot();
    QCoro::waitFor(loading);

    const auto kept = queue.job(adding.id).value();
    EXPECT_EQ(kept.state, JobState::storing);
    EXPECT_EQ(kept.error, std::nullopt);
    EXPECT_EQ(queue.jobs().size(), 1u);
}
