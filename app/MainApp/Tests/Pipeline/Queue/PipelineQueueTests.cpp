#include "Pipeline/Queue/PipelineQueue.h"

#include "Capture/CaptureSessionLease.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/TranscriptTurnParser.h"
#include "Ops/OpsDatabase.h"
#include "Support/Database/DatabaseQueue.h"
#include "TemporaryFolder.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>

using namespace std::chrono_literals;

namespace {

// Meeting rows as the real writer makes them: one pipeline row per slug.
class TestRowWriter final : public MeetingRowWriter {
public:
    explicit TestRowWriter(std::shared_ptr<MeetingsDatabase> meetings) : m_meetings(std::move(meetings)) {}
    bool registerMeeting(PipelineQueue&, const PipelineJob& job, const std::string& slug) override
    {
        MeetingRow row;
        row.id = jsonenc::formatUuid(job.id);
        row.slug = slug;
        row.title = job.meetingTitle;
        row.startedAt = job.enqueuedAt;
        row.createdAt = job.enqueuedAt;
        row.updatedAt = job.enqueuedAt;
        row.opsKey = job.opsKey;
        return m_meetings->upsert(row, {}, {}, {}, {}, {}, std::nullopt).has_value();
    }
    void writeMeetingRow(PipelineQueue&, const PipelineJob& job) override { written.push_back(job.id); }
    void persistRetainedTranscript(PipelineQueue&, const QUuid& jobID) override { retained.push_back(jobID); }
    std::expected<StructuredTranscript, MeetingsDatabaseError> structuredTranscript(
        const std::string& text, const QUuid&, const MeetingRow& meeting, MeetingsDatabase&,
        std::shared_ptr<const TerminologyProcessedTranscript>) const override
    {
        StructuredTranscript rows;
        std::int64_t index = 0;
        for (const auto& turn : TranscriptTurnParser::parse(text)) {
            rows.turns.push_back({meeting.id, index++, turn.startSeconds, turn.speaker, turn.text, turn.text});
        }
        return rows;
    }
    std::vector<QUuid> written;
    std::vector<QUuid> retained;

private:
    std::shared_ptr<MeetingsDatabase> m_meetings;
};

// Takes each job through the stages the script names, parking at both boundaries.
class ScriptedRunner final : public PipelineStageRunner {
public:
    QCoro::Task<void> processNext(PipelineQueue& queue, CancellationToken cancel) override
    {
        ++runs;
        queue.refreshHold();
        while (const auto index = queue.nextAdmissibleJobIndex()) {
            const QUuid id = queue.jobs()[*index].id;
            started.push_back(id);
            queue.beginProcessingActivity();
            queue.updateJobState(id, JobState::transcribing);
            if (pauseAfterTranscript) {
                co_await QCoro::sleepFor(1ms);
            }
            advanceClock(transcribeTime);
            if (!co_await queue.waitWhileHeld(id, cancel)) {
                queue.takeCancelled(id);
                queue.updateJobState(id, JobState::error, "Cancelled");
                break;
            }
            queue.updateJobState(id, JobState::diarizing);
            if (!co_await queue.waitWhileHeld(id, cancel)) {
                queue.updateJobState(id, JobState::error, "Cancelled");
                break;
            }
            queue.updateJobState(id, JobState::generatingProtocol);
            queue.updateJobState(id, JobState::done);
        }
        queue.endProcessingActivity();
        queue.processingEnded();
    }
    std::function<void(std::chrono::steady_clock::duration)> advanceClock = [](auto) {};
    std::chrono::steady_clock::duration transcribeTime {};
    bool pauseAfterTranscript = false;
    int runs = 0;
    std::vector<QUuid> started;
};

class PipelineQueueTest : public testing::Test {
protected:
    void SetUp() override
    {
        ops = OpsDatabase::open(folder / "ops.sqlite").value();
        const MeetingsDatabase::DatabaseKey key {7, 7, 7};
        meetings = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
        writer = std::make_unique<TestRowWriter>(meetings);
    }

    PipelineQueueConfig config()
    {
        PipelineQueueConfig c;
        c.logDir = folder / "logs";
        c.outputDir = folder / "store";
        c.ops = ops;
        c.meetings = meetings;
        c.terminalJobStore = std::make_shared<TerminalJobStore>(ops, meetings, 200);
        c.completedJobLifetime = 10s;
        c.monotonicNow = [this] { return clock; };
        c.rowWriter = writer.get();
        c.runner = &runner;
        return c;
    }

    PipelineJob storedJob(const std::string& title)
    {
        auto job = PipelineJob::make(title, "Zoom", std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()));
        job.mixPath = folder / "store" / "recordings" / (title + "_mix.wav");
        job.workspaceID = WorkspaceID::personal();
        return job;
    }

    static void settle(PipelineQueue& queue)
    {
        auto flushed = queue.flushed();
        QCoro::waitFor(flushed);
    }

    // The condition ends the wait; the bound only catches a hang, with room for a busy machine.
    static bool spinUntil(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 120'000) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    static void spin(std::chrono::milliseconds duration)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < duration.count()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    std::vector<std::tuple<std::string, std::string, std::string>> events(const QUuid& id)
    {
        std::vector<std::tuple<std::string, std::string, std::string>> result;
        const auto text = jsonenc::formatUuid(id);
        (void)ops->dbQueue().read([&](Connection& c) -> std::expected<void, DatabaseError> {
            return c.query("SELECT event, from_state, to_state FROM job_event WHERE job_id = ? ORDER BY id", {text},
                           [&](const Row& row) -> std::expected<void, DatabaseError> {
                               result.emplace_back(row.text("event").value_or(""),
                                                   row.optionalText("from_state").value_or(std::nullopt).value_or(""),
                                                   row.text("to_state").value_or(""));
                               return {};
                           });
        });
        return result;
    }

    std::optional<StageStateRow> stageRow(const std::string& key)
    {
        std::optional<StageStateRow> result;
        (void)ops->dbQueue().read([&](Connection& c) -> std::expected<void, DatabaseError> {
            return c.query("SELECT stage, state, error_code, session_id FROM stage_state WHERE ops_key = ?", {key},
                           [&](const Row& row) -> std::expected<void, DatabaseError> {
                               result = StageStateRow {key, row.text("stage").value_or(""), row.text("state").value_or(""),
                                                       row.optionalText("error_code").value_or(std::nullopt),
                                                       row.optionalText("session_id").value_or(std::nullopt), {}};
                               return {};
                           });
        });
        return result;
    }

    TemporaryFolder folder;
    std::shared_ptr<OpsDatabase> ops;
    std::shared_ptr<MeetingsDatabase> meetings;
    std::unique_ptr<TestRowWriter> writer;
    ScriptedRunner runner;
    std::chrono::steady_clock::time_point clock {std::chrono::hours(1)};
};

}  // namespace

TEST_F(PipelineQueueTest, EnqueueStoresOrStartsAndRefusesDuplicates)
{
    PipelineQueue queue(config());
    auto outside = storedJob("outside");
    outside.mixPath = folder / "import" / "talk.m4a";
    ASSERT_TRUE(queue.enqueue(outside));
    EXPECT_EQ(queue.job(outside.id)->state, JobState::storing);
    EXPECT_EQ(runner.runs, 0);
    EXPECT_FALSE(queue.enqueue(outside));

    const auto inside = storedJob("inside");
    ASSERT_TRUE(queue.enqueue(inside));
    settle(queue);
    EXPECT_EQ(runner.runs, 1);
    EXPECT_EQ(queue.job(inside.id)->state, JobState::done);
    EXPECT_TRUE(queue.isMeetingRegistered(inside.id));
    EXPECT_EQ(queue.job(inside.id)->namingSlug, targetSlug(inside));

    using E = std::tuple<std::string, std::string, std::string>;
    EXPECT_EQ(events(outside.id), (std::vector<E> {{"enqueued", "-", "storing"}}));
    EXPECT_EQ(events(inside.id), (std::vector<E> {{"enqueued", "-", "waiting"},
                                                  {"state_change", "waiting", "transcribing"},
                                                  {"state_change", "transcribing", "diarizing"},
                                                  {"state_change", "diarizing", "generatingProtocol"},
                                                  {"state_change", "generatingProtocol", "done"}}));
    EXPECT_EQ(writer->written, std::vector<QUuid> {inside.id});
}

TEST_F(PipelineQueueTest, EachChangeLeavesItsStageRecord)
{
    PipelineQueue queue(config());
    auto job = storedJob("records");
    job.workspaceID.reset();  // never started by itself
    ASSERT_TRUE(queue.enqueue(job));

    struct Step {
        JobState to;
        std::optional<std::string> error;
        std::optional<std::tuple<std::string, std::string, std::optional<std::string>>> row;
    };
    const std::string session = jsonenc::formatUuid(PipelineQueue::appSession());
    const Step steps[] = {
        {JobState::transcribing, std::nullopt, std::tuple {"transcript", "running", std::nullopt}},
        {JobState::diarizing, std::nullopt, std::tuple {"speakers", "running", std::nullopt}},
        // Waiting for names runs nothing in this process: no session, so a restart finds nothing cut off.
        {JobState::speakerNamingPending, std::nullopt, std::tuple {"speakers", "waiting", std::nullopt}},
        {JobState::error, "Empty transcript", std::tuple {"speakers", "failed", "emptyTranscript"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(toString(step.to));
        queue.updateJobState(job.id, step.to, step.error);
        settle(queue);
        const auto row = stageRow(job.opsKey);
        ASSERT_TRUE(row);
        EXPECT_EQ(std::tuple(row->stage, row->state, row->errorCode), *step.row);
        EXPECT_EQ(row->sessionID.has_value(), row->state == "running");
        if (row->sessionID) {
            EXPECT_EQ(*row->sessionID, session);
        }
    }
    // Failing with no stored audio purges the provisional meeting row.
    EXPECT_EQ(*meetings->meetingBySlug(targetSlug(*queue.job(job.id))), std::nullopt);
    EXPECT_EQ(queue.job(job.id)->error, "Empty transcript");
    // The same state again without an error changes nothing.
    const auto before = events(job.id).size();
    queue.updateJobState(job.id, JobState::error);
    settle(queue);
    EXPECT_EQ(events(job.id).size(), before);
}

TEST_F(PipelineQueueTest, FailedJobWithStoredAudioKeepsItsMeeting)
{
    PipelineQueue queue(config());
    auto job = storedJob("kept");
    job.workspaceID.reset();
    ASSERT_TRUE(queue.enqueue(job));
    queue.setStoredAudio(job.id, RecordingStoreIngested {});
    queue.updateJobState(job.id, JobState::transcribing);
    queue.updateJobState(job.id, JobState::error, "Recording audio is unavailable");
    settle(queue);
    EXPECT_NE(*meetings->meetingBySlug(targetSlug(*queue.job(job.id))), std::nullopt);
    EXPECT_EQ(stageRow(job.opsKey)->errorCode, "unknown");
    const auto timings = ops->stageTimings(jsonenc::Timestamp {});
    ASSERT_EQ(timings->size(), 1U);
    EXPECT_EQ(timings->front().stage, StageKind::transcribing);
}

TEST_F(PipelineQueueTest, DoneClearsStageRowsAndFailedRunsThenLeaves)
{
    auto c = config();
    c.completedJobLifetime = 2s;  // long enough to be seen before it leaves, even on a busy machine
    PipelineQueue queue(std::move(c));
    auto failed = storedJob("again");
    failed.workspaceID.reset();
    ASSERT_TRUE(queue.enqueue(failed));
    queue.updateJobState(failed.id, JobState::transcribing);
    queue.updateJobState(failed.id, JobState::error, "Empty transcript");

    auto retry = storedJob("again");
    retry.opsKey = failed.opsKey;
    retry.namingSlug = targetSlug(*queue.job(failed.id));
    ASSERT_TRUE(queue.enqueue(retry));
    settle(queue);
    EXPECT_EQ(queue.job(failed.id), std::nullopt);  // removed when the retry finished
    ASSERT_TRUE(queue.job(retry.id));
    EXPECT_EQ(stageRow(retry.opsKey), std::nullopt);
    EXPECT_TRUE(queue.lastCompletedAt());
    EXPECT_TRUE(spinUntil([&] { return !queue.job(retry.id); }));
    settle(queue);
    EXPECT_EQ(ops->processedRecordingCount().value(), 1);
    EXPECT_EQ(ops->queueJobs()->size(), 0U);
}

TEST_F(PipelineQueueTest, SavesDuringAWriteCoalesceIntoTheNewest)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::size_t> written;
    auto c = config();
    c.snapshotWriter = [&](std::span<const PipelineJob> jobs) -> std::expected<void, std::string> {
        released.wait();
        std::lock_guard lock(mutex);
        written.push_back(jobs.size());
        return {};
    };
    PipelineQueue queue(std::move(c));
    auto job = storedJob("a");
    job.workspaceID.reset();
    ASSERT_TRUE(queue.enqueue(job));  // the first write, now blocked
    for (const char* title : {"b", "c", "d"}) {
        auto more = storedJob(title);
        more.workspaceID.reset();
        ASSERT_TRUE(queue.enqueue(more));
    }
    release.set_value();
    settle(queue);
    EXPECT_EQ(written, (std::vector<std::size_t> {1, 4}));
    EXPECT_EQ(queue.snapshotWritesMade(), 2);
}

// Saves held for a restore that never comes (the restore is not started, or failed to start)
// must not keep a flush waiting; the restore writes the newest list once it has read the old one.
TEST_F(PipelineQueueTest, AFlushEndsWhileSavesAreHeldForTheRestore)
{
    std::atomic<int> written {0};
    auto c = config();
    c.runner = nullptr;
    c.snapshotWriter = [&](std::span<const PipelineJob>) -> std::expected<void, std::string> {
        ++written;
        return {};
    };
    PipelineQueue queue(std::move(c));
    queue.holdSnapshotWrites();
    auto job = storedJob("held");
    job.workspaceID.reset();
    ASSERT_TRUE(queue.enqueue(job));
    bool flushed = false;
    auto flushing = [](PipelineQueue& queue, bool& flushed) -> QCoro::Task<void> {
        co_await queue.flushed();
        flushed = true;
    }(queue, flushed);
    QElapsedTimer timer;
    timer.start();
    while (!flushed && timer.elapsed() < 30'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_TRUE(flushed) << "the flush waited for a held save";
    EXPECT_EQ(written, 0) << "nothing may overwrite the saved queue before the restore has read it";

    auto loading = queue.loadSnapshot();
    QCoro::waitFor(loading);
    settle(queue);
    EXPECT_EQ(written, 1);
    EXPECT_TRUE(queue.job(job.id));
}

TEST_F(PipelineQueueTest, ANewQueueRestoresTheSavedJobs)
{
    auto waiting = storedJob("waiting");
    auto running = storedJob("running");
    auto done = storedJob("done");
    // A capture job comes back only while its recording is still there.
    std::filesystem::create_directories(folder / "store" / "recordings");
    for (const auto* job : {&waiting, &running}) {
        std::ofstream(*job->mixPath) << "RIFF";
    }
    {
        auto c = config();
        c.runner = nullptr;
        PipelineQueue queue(std::move(c));
        for (auto* job : {&waiting, &running, &done}) {
            job->workspaceID = WorkspaceID {"elsewhere"};
            job->deleteOriginals = true;
            ASSERT_TRUE(queue.enqueue(*job));
        }
        queue.updateJobState(running.id, JobState::diarizing);
        queue.updateJobState(done.id, JobState::done);
        settle(queue);
    }
    auto c = config();
    c.runner = nullptr;
    PipelineQueue restored(std::move(c));
    auto loading = restored.loadSnapshot();
    // A job added while the snapshot is read is kept, after the restored ones.
    auto added = storedJob("added");
    added.workspaceID.reset();
    ASSERT_TRUE(restored.enqueue(added));
    QCoro::waitFor(loading);
    ASSERT_EQ(restored.jobs().size(), 3U);
    EXPECT_EQ(restored.jobs()[2].id, added.id);
    EXPECT_TRUE(restored.isMeetingRegistered(added.id));
    EXPECT_EQ(restored.jobs()[0].id, waiting.id);
    EXPECT_EQ(restored.jobs()[1].state, JobState::waiting);
    EXPECT_EQ(restored.jobs()[1].meetingTitle, "running");
    EXPECT_FALSE(restored.jobs()[1].deleteOriginals);
    EXPECT_EQ(restored.jobs()[1].namingSlug, targetSlug(running));
    EXPECT_TRUE(restored.isMeetingRegistered(running.id));
    EXPECT_FALSE(restored.isRerun(running.id));
}

TEST_F(PipelineQueueTest, TwoHundredOneEndedJobsKeepTwoHundred)
{
    auto c = config();
    c.runner = nullptr;
    PipelineQueue queue(std::move(c));
    std::vector<QUuid> ids;
    for (int i = 0; i < 201; ++i) {
        auto job = storedJob("job" + std::to_string(i));
        job.workspaceID.reset();
        ASSERT_TRUE(queue.enqueue(job));
        queue.updateJobState(job.id, JobState::error, "Empty transcript");
        ids.push_back(job.id);
    }
    settle(queue);
    EXPECT_EQ(ops->terminalJobs()->size(), 200U);
    const auto titles = meetings->terminalJobTitles().value();
    EXPECT_EQ(titles.size(), 200U);
    EXPECT_FALSE(titles.contains(jsonenc::formatUuid(ids.front())));
    TerminalJobStore reloaded(ops, meetings, 200);
    ASSERT_EQ(reloaded.records().size(), 200U);
    EXPECT_EQ(reloaded.records().back().meetingTitle, "job200");
}

TEST_F(PipelineQueueTest, CancelledImportNeverTrashesOriginals)
{
    PipelineQueue queue(config());
    std::vector<std::filesystem::path> trashed;
    queue.trashImportedOriginal = [&](const std::filesystem::path& file) {
        trashed.push_back(file);
        return true;
    };
    auto job = storedJob("import");
    job.mixPath = folder / "Downloads" / "talk.m4a";
    job.deleteOriginals = true;
    ASSERT_TRUE(queue.enqueue(job));
    ASSERT_EQ(queue.job(job.id)->state, JobState::storing);
    queue.cancelJob(job.id);
    queue.trashOriginals({*job.mixPath}, job.id);
    EXPECT_TRUE(trashed.empty());
    EXPECT_EQ(queue.job(job.id), std::nullopt);
}

// --- Hold ------------------------------------------------------------------------------------------

TEST_F(PipelineQueueTest, AdmissionAndHeld)
{
    auto c = config();
    c.runner = nullptr;
    PipelineQueue queue(std::move(c));
    std::optional<ProcessingHold> hold = ProcessingHold::onBattery();
    queue.setHoldProvider([&] { return hold; });
    auto a = storedJob("a");
    a.workspaceID.reset();
    auto b = storedJob("b");
    ASSERT_TRUE(queue.enqueue(a));
    ASSERT_TRUE(queue.enqueue(b));
    struct Case {
        const char* name;
        std::optional<ProcessingHold> hold;
        bool letThrough;
        bool bHeld;
        std::optional<std::size_t> admissible;
    };
    const Case cases[] = {
        {"no hold", std::nullopt, false, false, 1},
        {"battery", ProcessingHold::onBattery(), false, true, std::nullopt},
        {"battery, let through", ProcessingHold::onBattery(), true, false, 1},
        {"vault locked, let through earlier", ProcessingHold::vaultLocked(), true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hold = c.hold;
        queue.refreshHold();
        if (c.letThrough && hold != ProcessingHold::vaultLocked()) {
            EXPECT_TRUE(queue.writeUpNow(b.id));
        }
        EXPECT_EQ(queue.isHeld(b.id), c.bHeld);
        EXPECT_EQ(queue.nextAdmissibleJobIndex(), c.admissible);
        // A job without a workspace is held but never admitted.
        EXPECT_EQ(queue.isHeld(a.id), c.hold.has_value());
    }
    EXPECT_FALSE(queue.writeUpNow(a.id));  // refused while the vault is locked
    hold = ProcessingHold::lowBattery(15);
    queue.refreshHold();
    EXPECT_FALSE(queue.isHeld(b.id));
}

TEST_F(PipelineQueueTest, ParkedJobWaitsAndLeavesHeldTimeOut)
{
    std::optional<ProcessingHold> hold;
    int activities = 0;
    struct Token : ProcessingActivityToken {};
    auto c = config();
    c.beginActivity = [&] {
        ++activities;
        return std::make_unique<Token>();
    };
    PipelineQueue queue(std::move(c));
    queue.setHoldProvider([&] { return hold; });
    runner.transcribeTime = 5s;
    runner.advanceClock = [&](auto by) {
        clock += by;
        hold = ProcessingHold::onBattery();  // the power goes while the transcript is made
    };
    const auto job = storedJob("parked");
    const auto other = storedJob("other");
    ASSERT_TRUE(queue.enqueue(job));
    ASSERT_TRUE(queue.enqueue(other));
    ASSERT_TRUE(spinUntil([&] { return queue.heldJobID() == job.id; }));
    EXPECT_EQ(queue.heldStage(), JobState::transcribing);
    EXPECT_FALSE(queue.holdsProcessingActivity());
    EXPECT_EQ(queue.heldJobs().size(), 2U);

    clock += 10min;
    runner.advanceClock = [&](auto by) { clock += by; };
    EXPECT_TRUE(queue.writeUpNow(other.id));  // frees the parked job too
    ASSERT_TRUE(spinUntil([&] {
        return queue.job(job.id)->state == JobState::done && queue.job(other.id)->state == JobState::done;
    }));
    EXPECT_EQ(queue.heldJobID(), std::nullopt);
    EXPECT_EQ(queue.job(job.id)->state, JobState::done);
    EXPECT_EQ(queue.job(other.id)->state, JobState::done);
    EXPECT_EQ(activities, 2);  // taken when the run began, released while parked, taken again after
    settle(queue);
    const auto timings = ops->stageTimings(jsonenc::Timestamp {}).value();
    ASSERT_FALSE(timings.empty());
    EXPECT_EQ(timings.front().stage, StageKind::transcribing);
    EXPECT_NEAR(timings.front().wallClockSeconds, 5, 0.001);  // ten parked minutes left out
}

TEST_F(PipelineQueueTest, CancellingTheParkedJobEndsItsWait)
{
    std::optional<ProcessingHold> hold;
    PipelineQueue queue(config());
    queue.setHoldProvider([&] { return hold; });
    runner.advanceClock = [&](auto) { hold = ProcessingHold::thermal(); };
    const auto job = storedJob("cancelled");
    ASSERT_TRUE(queue.enqueue(job));
    ASSERT_TRUE(spinUntil([&] { return queue.heldJobID() == job.id; }));
    queue.cancelJob(job.id);
    ASSERT_TRUE(spinUntil([&] { return !queue.heldJobID() && !queue.isProcessing(); }));
    EXPECT_EQ(queue.heldJobID(), std::nullopt);
    EXPECT_EQ(queue.heldStage(), std::nullopt);
    EXPECT_FALSE(queue.isProcessing());
    EXPECT_EQ(queue.job(job.id), std::nullopt);
}

TEST_F(PipelineQueueTest, MovingAQueuedJobMovesItsMeeting)
{
    auto c = config();
    c.runner = nullptr;
    PipelineQueue queue(std::move(c));
    auto job = storedJob("move");
    job.workspaceID.reset();
    ASSERT_TRUE(queue.enqueue(job));
    auto rerun = storedJob("rerun");
    rerun.namingSlug = "some_stored_meeting";
    ASSERT_TRUE(queue.enqueue(rerun));
    ASSERT_TRUE(meetings->queue().write([](Connection& connection) -> std::expected<void, DatabaseError> {
        const auto inserted = connection.run(
            "INSERT INTO workspace (id, name, color, sort_order, created_at, updated_at) "
            "VALUES ('team', 'Team', 'blue', 1, '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000')");
        if (!inserted) {
            return std::unexpected(inserted.error());
        }
        return {};
    }));
    struct Case {
        const char* name;
        QUuid id;
        WorkspaceID to;
        bool moved;
    };
    const Case cases[] = {
        {"to a workspace that exists", job.id, WorkspaceID {"team"}, true},
        {"already there", job.id, WorkspaceID {"team"}, true},
        {"to a workspace that does not exist", job.id, WorkspaceID {"gone"}, false},
        {"a stored meeting processed again", rerun.id, WorkspaceID {"team"}, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto moving = queue.moveJob(test.id, test.to);
        EXPECT_EQ(QCoro::waitFor(moving), test.moved);
    }
    EXPECT_EQ(queue.job(job.id)->workspaceID, WorkspaceID {"team"});
    EXPECT_EQ((*meetings->meetingBySlug(targetSlug(*queue.job(job.id))))->workspaceID, "team");
    queue.updateJobState(job.id, JobState::transcribing);
    EXPECT_FALSE(queue.canMoveJob(job.id));
}

namespace {

// The naming session as far as the queue sees it: data per job, what was dropped, and the
// slugs that have naming data saved.
class TestNamingSession final : public SpeakerNamingCoordinator {
public:
    explicit TestNamingSession(SpeakerNamingSessionServices services) : services(std::move(services)) {}
    std::optional<SpeakerNamingData> namingData(const QUuid& jobID) const override
    {
        const auto found = data.find(jobID);
        return found == data.end() ? std::nullopt : std::optional(found->second);
    }
    void removeNamingData(const QUuid& jobID, const std::optional<std::string>& slug) override
    {
        removed.emplace_back(jobID, slug);
        data.erase(jobID);
        services.delegate->workingAudioSettled(jobID, {"recordings/x_mix16k.wav"});
    }
    QCoro::Task<bool> hasSavedNamingData(std::string slug) override { co_return saved.contains(slug); }

    SpeakerNamingSessionServices services;
    std::map<QUuid, SpeakerNamingData> data;
    std::set<std::string> saved;
    std::vector<std::pair<QUuid, std::optional<std::string>>> removed;
};

// Stores nothing; hands back what it was given.
class RecordingPasses final : public PipelinePasses {
public:
    QCoro::Task<bool> storeIncomingAudio(PipelineQueue&, PipelineJob, std::shared_ptr<CaptureSessionLease> lease,
                                         CancellationToken) override
    {
        leases.push_back(lease);
        co_return true;
    }
    QCoro::Task<void> recoverOrphanedRecordings(PipelineQueue&, std::filesystem::path) override { co_return; }
    QCoro::Task<void> repairStoredRawApps(PipelineQueue&) override { co_return; }
    std::vector<std::shared_ptr<CaptureSessionLease>> leases;
};

class SpeakerNamingHandOverTest : public PipelineQueueTest {
protected:
    // Jobs stay where the test puts them: no stage runner.
    PipelineQueueConfig namingConfig()
    {
        auto c = config();
        c.runner = nullptr;
        c.namingSessionFactory = [this](const SpeakerNamingSessionServices& services) {
            auto session = std::make_unique<TestNamingSession>(services);
            naming = session.get();
            return session;
        };
        return c;
    }
    static SpeakerNamingData data(const PipelineJob& job)
    {
        return SpeakerNamingData {job.id, job.meetingTitle, {{"S1", job.meetingTitle + " speaker"}}, {}};
    }
    static SpeakerReviewRecord review(std::string label)
    {
        return SpeakerReviewRecord {std::move(label), TranscriptSourceTrack::single, "Ann", std::nullopt, {{1, 2}}, 0};
    }
    // Turns of the job's meeting as stored now: speaker and visible text.
    std::vector<std::pair<std::string, std::string>> storedTurns(const std::string& meetingID)
    {
        std::vector<std::pair<std::string, std::string>> turns;
        const auto stored = meetings->turns(meetingID).value();  // a range over a temporary's value dangles
        for (const auto& turn : stored) {
            turns.emplace_back(turn.speaker, turn.text);
        }
        return turns;
    }

    TestNamingSession* naming = nullptr;
};

}  // namespace

TEST_F(SpeakerNamingHandOverTest, AccessorsFollowTheFirstJobWaitingForNames)
{
    PipelineQueue queue(namingConfig());
    ASSERT_NE(naming, nullptr);
    EXPECT_EQ(queue.knownNamesWorkspace(), WorkspaceID::personal());
    auto plain = storedJob("plain");
    auto first = storedJob("first");
    first.workspaceID = WorkspaceID {"team"};
    auto second = storedJob("second");
    for (const auto& job : {plain, first, second}) {
        ASSERT_TRUE(queue.enqueue(job));
    }
    queue.updateJobState(first.id, JobState::speakerNamingPending);
    queue.updateJobState(second.id, JobState::speakerNamingPending);
    naming->data = {{first.id, data(first)}, {second.id, data(second)}};
    queue.setNamingMetadata(second.id, std::nullopt, DiarizerMode::offline);

    EXPECT_EQ(queue.pendingSpeakerNaming(), data(first));
    struct Case {
        const char* name;
        std::optional<QUuid> asked;
        SpeakerNamingData expected;
    };
    const Case cases[] = {
        {"no job given", std::nullopt, data(first)},
        {"a job with data", second.id, data(second)},
        {"a job without data", plain.id, data(first)},
        {"an unknown job", QUuid::createUuid(), data(first)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(queue.speakerNamingData(c.asked), c.expected);
    }
    EXPECT_EQ(queue.knownNamesWorkspace(), WorkspaceID {"team"});
    EXPECT_EQ(queue.usedDiarizerMode(second.id), DiarizerMode::offline);
    EXPECT_EQ(queue.usedDiarizerMode(first.id), std::nullopt);
    EXPECT_EQ(queue.pendingSpeakerNamingJobs().size(), 2U);
}

TEST_F(SpeakerNamingHandOverTest, CancellingDropsNamingDataUnlessARunningJobHasItSavedUnderItsSlug)
{
    PipelineQueue queue(namingConfig());
    struct Case {
        const char* name;
        JobState state;
        bool savedUnderSlug;
        bool dropped;
    };
    const Case cases[] = {
        {"waiting for names, saved", JobState::speakerNamingPending, true, true},
        {"running, saved", JobState::diarizing, true, false},
        {"running, nothing saved", JobState::transcribing, false, true},
        {"waiting to start", JobState::waiting, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto job = storedJob(c.name);
        ASSERT_TRUE(queue.enqueue(job));
        queue.updateJobState(job.id, c.state);
        const auto slug = *queue.job(job.id)->namingSlug;
        if (c.savedUnderSlug) {
            naming->saved.insert(slug);
        }
        naming->data[job.id] = data(job);
        queue.updateResults(job.id, [](PipelineJobResults& r) { r.finalTranscript = "[00:00] A: hi"; });
        naming->removed.clear();
        queue.cancelJob(job.id);
        spin(20ms);
        EXPECT_EQ(queue.job(job.id), std::nullopt);
        EXPECT_EQ(queue.results(job.id), nullptr);
        using Removal = std::pair<QUuid, std::optional<std::string>>;
        const std::vector<Removal> expected = c.dropped ? std::vector<Removal> {{job.id, slug}} : std::vector<Removal> {};
        EXPECT_EQ(naming->removed, expected);
    }
}

TEST_F(SpeakerNamingHandOverTest, SettledWorkingAudioLeavesTheStoredAudioRecord)
{
    PipelineQueue queue(namingConfig());
    const auto job = storedJob("settled");
    ASSERT_TRUE(queue.enqueue(job));
    RecordingStoreIngested stored;
    for (const char* path : {"recordings/x_mix.wav", "recordings/x_mix16k.wav", "recordings/x_mic16k.wav"}) {
        stored.files.push_back({ArtifactKind::mix, path, std::nullopt});
    }
    queue.setStoredAudio(job.id, stored);
    queue.workingAudioSettled(job.id, {});
    EXPECT_EQ(queue.storedAudio(job.id), stored);
    queue.workingAudioSettled(job.id, {"recordings/x_mix16k.wav", "recordings/unknown.wav"});
    stored.files.erase(stored.files.begin() + 1);
    EXPECT_EQ(queue.storedAudio(job.id), stored);
    const auto other = QUuid::createUuid();
    queue.workingAudioSettled(other, {"recordings/x_mix.wav"});
    EXPECT_EQ(queue.storedAudio(other), std::nullopt);
}

TEST_F(SpeakerNamingHandOverTest, PersistedMeetingRowOfAQueuedJob)
{
    PipelineQueue queue(namingConfig());
    const auto job = storedJob("row");
    ASSERT_TRUE(queue.enqueue(job));
    auto found = queue.persistedMeetingRow(job.id);
    const auto row = QCoro::waitFor(found);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->slug, targetSlug(*queue.job(job.id)));
    auto unknown = queue.persistedMeetingRow(QUuid::createUuid());
    EXPECT_EQ(QCoro::waitFor(unknown), std::nullopt);

    auto bare = namingConfig();
    bare.meetings = nullptr;
    PipelineQueue withoutDatabase(std::move(bare));
    ASSERT_TRUE(withoutDatabase.enqueue(job));
    auto none = withoutDatabase.persistedMeetingRow(job.id);
    EXPECT_EQ(QCoro::waitFor(none), std::nullopt);
}

TEST_F(SpeakerNamingHandOverTest, ThrowawayMatcherFactoryBuildsOverAnEmptyInMemoryStore)
{
    struct Made {
        bool inMemory;
        WorkspaceID workspace;
        float threshold;
        float margin;
    };
    std::vector<Made> made;
    const auto factory = PipelineQueue::throwawayMatcherFactory(
        [&](std::shared_ptr<MeetingsDatabase> store, const WorkspaceID& workspace, float threshold, float margin) {
            made.push_back({store->isInMemory(), workspace, threshold, margin});
            return std::shared_ptr<SpeakerMatcher> {};
        });
    factory(WorkspaceID {"team"});
    ASSERT_EQ(made.size(), 1U);
    EXPECT_TRUE(made[0].inMemory);
    EXPECT_EQ(made[0].workspace, WorkspaceID {"team"});
    EXPECT_EQ(made[0].threshold, 0.4F);
    EXPECT_EQ(made[0].margin, 0.1F);
}

TEST_F(SpeakerNamingHandOverTest, TheStagingLeaseGoesToTheStoringPassOnly)
{
    RecordingPasses passes;
    auto c = namingConfig();
    c.passes = &passes;
    PipelineQueue queue(std::move(c));
    auto outside = storedJob("outside");
    outside.mixPath = folder / "capture" / "session" / "outside_mix.wav";
    std::filesystem::create_directories(folder / "capture" / "one");
    std::filesystem::create_directories(folder / "capture" / "two");
    std::shared_ptr<CaptureSessionLease> lease = CaptureSessionLease::claim(folder / "capture" / "one");
    ASSERT_TRUE(lease);
    std::weak_ptr<CaptureSessionLease> watched = lease;
    ASSERT_TRUE(queue.enqueue(outside, lease));
    ASSERT_EQ(passes.leases.size(), 1U);
    EXPECT_EQ(passes.leases.front(), lease);

    std::shared_ptr<CaptureSessionLease> second = CaptureSessionLease::claim(folder / "capture" / "two");
    std::weak_ptr<CaptureSessionLease> unused = second;
    ASSERT_TRUE(queue.enqueue(storedJob("inside"), std::move(second)));
    EXPECT_EQ(passes.leases.size(), 1U);
    EXPECT_TRUE(unused.expired());  // a job whose audio is stored lets its lease go at once
    passes.leases.clear();
    lease.reset();
    EXPECT_TRUE(spinUntil([&] { return watched.expired(); }));
    EXPECT_EQ(queue.job(outside.id)->state, JobState::waiting);
}

TEST_F(SpeakerNamingHandOverTest, NamingMetadataChangesOnlyWhatIsGiven)
{
    PipelineQueue queue(namingConfig());
    const auto job = storedJob("metadata");
    ASSERT_TRUE(queue.enqueue(job));
    const auto slug = *queue.job(job.id)->namingSlug;
    struct Case {
        const char* name;
        std::optional<std::string> slug;
        std::optional<DiarizerMode> mode;
        std::optional<std::string> slugAfter;
        std::optional<DiarizerMode> modeAfter;
    };
    const Case cases[] = {
        {"nothing given", std::nullopt, std::nullopt, slug, std::nullopt},
        {"diarizer only", std::nullopt, DiarizerMode::sortformer, slug, DiarizerMode::sortformer},
        {"slug only keeps the diarizer", "other_slug", std::nullopt, "other_slug", DiarizerMode::sortformer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        queue.setNamingMetadata(job.id, c.slug, c.mode);
        EXPECT_EQ(queue.job(job.id)->namingSlug, c.slugAfter);
        EXPECT_EQ(queue.job(job.id)->usedDiarizerMode, c.modeAfter);
    }
    queue.setNamingMetadata(QUuid::createUuid(), "x", DiarizerMode::offline);  // not queued: nothing

    // Transcripts and runs are kept even for a job that is not queued.
    const QUuid gone = QUuid::createUuid();
    queue.setTranscript("[00:00] Ann: hello", gone);
    queue.setDiarizationRun(DiarizationRun {}, gone);
    ASSERT_NE(queue.results(gone), nullptr);
    EXPECT_EQ(queue.results(gone)->finalTranscript, "[00:00] Ann: hello");
    EXPECT_EQ(queue.results(gone)->diarizationRun, DiarizationRun {});
    EXPECT_EQ(writer->retained, std::vector<QUuid> {gone});
}

TEST_F(SpeakerNamingHandOverTest, CommitStoresTheConfirmedSpeakersAndKeepsManualWording)
{
    PipelineQueue queue(namingConfig());
    const auto job = storedJob("commit");
    ASSERT_TRUE(queue.enqueue(job));
    queue.updateJobState(job.id, JobState::speakerNamingPending);
    const auto meetingID = jsonenc::formatUuid(job.id);
    queue.updateResults(job.id, [](PipelineJobResults& r) { r.unsavedTranscript = true; });

    // No manual correction: the given text is stored as it is.
    const std::string confirmed = "[00:00] Ann: Hello there\n[00:10] Bob: Fine thanks";
    auto first = queue.commitSpeakerConfirmation(job.id, confirmed, {review("S1")});
    const auto stored = QCoro::waitFor(first);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, confirmed);
    EXPECT_EQ(storedTurns(meetingID),
              (std::vector<std::pair<std::string, std::string>> {{"Ann", "Hello there"}, {"Bob", "Fine thanks"}}));
    EXPECT_EQ(*meetings->speakerReview(meetingID), std::vector {review("S1")});
    EXPECT_EQ(queue.results(job.id)->finalTranscript, confirmed);
    EXPECT_FALSE(queue.results(job.id)->unsavedTranscript);

    // The user corrected the second turn by hand: that wording stays, the speakers change.
    auto turns = meetings->turns(meetingID).value();
    turns[1].text = "Fine, thanks!";
    TranscriptCorrectionRow manual;
    manual.id = "C1";
    manual.meetingID = meetingID;
    manual.turnIndex = 1;
    manual.origin = TranscriptCorrectionOrigin::manual;
    manual.originalText = "Fine thanks";
    manual.replacementText = "Fine, thanks!";
    ASSERT_TRUE(meetings->queue().write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        const auto replaced = MeetingsDatabase::replaceTranscriptPayload(
            connection, meetingID, TranscriptReplacementPayload {confirmed, turns, {manual}, std::nullopt}, job.enqueuedAt, true);
        if (!replaced) {
            return std::unexpected(replaced.error());
        }
        return {};
    }));
    auto renamed = queue.commitSpeakerConfirmation(job.id, "[00:00] Cleo: Hello there\n[00:10] Dan: Fine thanks",
                                                   {review("S2")});
    const auto kept = QCoro::waitFor(renamed);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, "[00:00] Cleo: Hello there\n[00:10] Dan: Fine, thanks!");
    EXPECT_EQ(storedTurns(meetingID),
              (std::vector<std::pair<std::string, std::string>> {{"Cleo", "Hello there"}, {"Dan", "Fine, thanks!"}}));
    EXPECT_EQ(meetings->corrections(meetingID)->size(), 1U);

    // One line more than the stored turns: refused, nothing changes.
    auto longer = queue.commitSpeakerConfirmation(job.id, *kept + "\n[00:20] Eve: Extra", {review("S3")});
    const auto refused = QCoro::waitFor(longer);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SpeakerReviewSaveError::Kind::meetingMissing);
    EXPECT_EQ(*meetings->speakerReview(meetingID), std::vector {review("S2")});
    EXPECT_EQ((*meetings->meetingByID(meetingID))->transcriptMD, *kept);
}

TEST_F(SpeakerNamingHandOverTest, ReviewAndCommitFindTheMeetingOrSayItIsMissing)
{
    PipelineQueue queue(namingConfig());
    const auto job = storedJob("review");
    ASSERT_TRUE(queue.enqueue(job));
    queue.setNamingMetadata(job.id, "a_slug_without_meeting", std::nullopt);
    auto byKey = queue.saveSpeakerReview(job.id, {review("S1")});
    EXPECT_TRUE(QCoro::waitFor(byKey));  // found through its operations key
    EXPECT_EQ(*meetings->speakerReview(jsonenc::formatUuid(job.id)), std::vector {review("S1")});

    auto unknown = queue.saveSpeakerReview(QUuid::createUuid(), {});
    const auto missing = QCoro::waitFor(unknown);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, SpeakerReviewSaveError::Kind::meetingMissing);

    auto bare = namingConfig();
    bare.meetings = nullptr;
    PipelineQueue withoutDatabase(std::move(bare));
    ASSERT_TRUE(withoutDatabase.enqueue(job));
    auto nothingSaved = withoutDatabase.saveSpeakerReview(QUuid::createUuid(), {review("S1")});
    EXPECT_TRUE(QCoro::waitFor(nothingSaved));
    auto committed = withoutDatabase.commitSpeakerConfirmation(job.id, "[00:00] Ann: hi", {});
    const auto result = QCoro::waitFor(committed);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "[00:00] Ann: hi");
    EXPECT_EQ(withoutDatabase.results(job.id)->finalTranscript, "[00:00] Ann: hi");
    auto notQueued = withoutDatabase.commitSpeakerConfirmation(QUuid::createUuid(), "[00:00] Ann: hi", {});
    const auto refused = QCoro::waitFor(notQueued);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SpeakerReviewSaveError::Kind::meetingMissing);
}

TEST_F(SpeakerNamingHandOverTest, AFailedJobLosesItsResults)
{
    PipelineQueue queue(namingConfig());
    const auto job = storedJob("failing");
    ASSERT_TRUE(queue.enqueue(job));
    queue.updateJobState(job.id, JobState::transcribing);
    queue.updateResults(job.id, [](PipelineJobResults& r) { r.generatedProtocol = "# Summary"; });
    queue.updateJobState(job.id, JobState::error, "Empty transcript");
    EXPECT_EQ(queue.results(job.id), nullptr);
}
