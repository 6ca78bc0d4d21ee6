#include "Ops/OpsDatabase.h"

#include "OpsTestSupport.h"

#include <gtest/gtest.h>

using namespace opstest;

namespace {

QueueJobRow fullJob()
{
    return QueueJobRow{
        .jobID = "7C9E6679-7425-40DE-944B-E07FC1F90AE7",
        .position = 0,
        .state = JobState::speakerNamingPending,
        .mixPath = "/data/rec/20240501_100000_mix.wav",
        .appPath = "/data/rec/20240501_100000_app.wav",
        .micPath = "/data/rec/20240501_100000_mic.wav",
        .micDelaySeconds = -0.125,
        .enqueuedAt = at("2024-05-01 10:00:00.123"),
        .meetingStartTime = at("2024-05-01 09:30:00.000"),
        .error = "Transcription failed",
        .warnings = {"mic silent", "app \"quiet\""},
        .transcriptPath = "/data/t.md",
        .protocolPath = "/data/p.md",
        .opsKey = "OPS-1",
        .usedDiarizerMode = "sortformer",
        .autoSkipNaming = false,
        .sourceIsUserFile = true,
        .deleteOriginals = false,
    };
}

QueueJobRow bareJob(std::string id, std::int64_t position)
{
    return QueueJobRow{.jobID = std::move(id), .position = position, .enqueuedAt = at("2024-05-01 10:00:00")};
}

std::vector<std::string> idsOf(const std::vector<QueueJobRow>& rows)
{
    std::vector<std::string> ids;
    for (const auto& row : rows) {
        ids.push_back(row.jobID);
    }
    return ids;
}

TerminalJobRow terminal(std::string id, std::string_view recordedAt)
{
    return TerminalJobRow{.jobID = std::move(id), .state = JobState::done, .recordedAt = at(recordedAt)};
}

std::vector<std::string> idsOf(const std::vector<TerminalJobRow>& rows)
{
    std::vector<std::string> ids;
    for (const auto& row : rows) {
        ids.push_back(row.jobID);
    }
    return ids;
}

}  // namespace

TEST(OpsQueueJobs, SnapshotRoundTripsEveryFieldInPositionOrder)
{
    auto db = memoryDatabase();
    EXPECT_EQ(db->queueJobs().value(), std::vector<QueueJobRow>{});

    QueueJobRow full = fullJob();
    full.position = 2;
    const std::vector<QueueJobRow> given = {full, bareJob("B", 0), bareJob("C", 1)};
    ASSERT_TRUE(db->replaceQueue(given));

    const auto read = db->queueJobs();
    ASSERT_TRUE(read) << read.error().detail;
    EXPECT_EQ(*read, (std::vector<QueueJobRow>{given[1], given[2], given[0]}));

    // The stored forms are the file format other builds read.
    EXPECT_EQ(text(*db,
                   "SELECT enqueued_at || '|' || meeting_start_time || '|' || warnings || '|' || state || '|' || "
                   "auto_skip_naming || source_is_user_file || delete_originals FROM queue_job WHERE position = 2"),
              "2024-05-01 10:00:00.123|2024-05-01 09:30:00.000|[\"mic silent\",\"app \\\"quiet\\\"\"]|"
              "speakerNamingPending|010");
    EXPECT_EQ(integer(*db,
                      "SELECT COUNT(*) FROM queue_job WHERE position <> 2 AND warnings = '[]' AND mix_path IS NULL "
                      "AND meeting_start_time IS NULL AND auto_skip_naming IS NULL AND delete_originals IS NULL"),
              2);
}

TEST(OpsQueueJobs, ReplaceIsWholeOrNothing)
{
    auto db = memoryDatabase();
    const std::vector<QueueJobRow> before = {bareJob("A", 0), bareJob("B", 1)};
    ASSERT_TRUE(db->replaceQueue(before));

    const auto duplicate = db->replaceQueue(std::vector<QueueJobRow>{bareJob("C", 0), bareJob("C", 1)});
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().kind, DatabaseError::Kind::constraint);
    EXPECT_EQ(idsOf(db->queueJobs().value()), (std::vector<std::string>{"A", "B"})) << "the old snapshot stays";

    ASSERT_TRUE(db->replaceQueue(std::vector<QueueJobRow>{bareJob("C", 0)}));
    EXPECT_EQ(idsOf(db->queueJobs().value()), std::vector<std::string>{"C"});
    ASSERT_TRUE(db->replaceQueue({}));
    EXPECT_EQ(db->queueJobs().value(), std::vector<QueueJobRow>{});
}

TEST(OpsQueueJobs, AnUnreadableRowFailsTheWholeRead)
{
    const std::pair<const char*, const char*> corruptions[] = {
        {"unknown state", "UPDATE queue_job SET state = 'paused' WHERE job_id = 'B'"},
        {"warnings not a list", "UPDATE queue_job SET warnings = '{\"a\":1}' WHERE job_id = 'B'"},
        {"warnings not texts", "UPDATE queue_job SET warnings = '[1]' WHERE job_id = 'B'"},
        {"unreadable instant", "UPDATE queue_job SET enqueued_at = 'yesterday' WHERE job_id = 'B'"},
    };
    for (const auto& [name, sql] : corruptions) {
        SCOPED_TRACE(name);
        auto db = memoryDatabase();
        ASSERT_TRUE(db->replaceQueue(std::vector<QueueJobRow>{bareJob("A", 0), bareJob("B", 1)}));
        execute(*db, sql);
        const auto read = db->queueJobs();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, DatabaseError::Kind::decode);
    }
}

TEST(OpsTerminalJobs, SaveUpdatesInPlaceAndReadsOldestFirst)
{
    auto db = memoryDatabase();
    EXPECT_EQ(db->terminalJobs().value(), std::vector<TerminalJobRow>{});

    ASSERT_TRUE(db->recordTerminalJob(terminal("B", "2024-05-01 10:00:00"), 200));
    ASSERT_TRUE(db->recordTerminalJob(terminal("A", "2024-05-01 10:00:00"), 200));
    const TerminalJobRow again{.jobID = "C",
                               .state = JobState::error,
                               .transcriptPath = "/t.md",
                               .protocolPath = std::nullopt,
                               .error = "Diarization failed",
                               .warnings = {"w1", "w2"},
                               .recordedAt = at("2024-05-01 11:00:00.500")};
    ASSERT_TRUE(db->recordTerminalJob(terminal("C", "2024-05-01 09:00:00"), 200));
    ASSERT_TRUE(db->recordTerminalJob(again, 200));

    const auto rows = db->terminalJobs();
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (std::vector<TerminalJobRow>{terminal("A", "2024-05-01 10:00:00"),
                                                  terminal("B", "2024-05-01 10:00:00"), again}));
    EXPECT_EQ(text(*db, "SELECT warnings FROM terminal_job WHERE job_id = 'A'"), "[]");
}

TEST(OpsTerminalJobs, CapKeepsTheNewestRows)
{
    {
        SCOPED_TRACE("a full table loses its oldest row");
        auto db = memoryDatabase();
        for (int i = 0; i < 200; ++i) {
            const std::string minute = (i % 60 < 10 ? "0" : "") + std::to_string(i % 60);
            const std::string hour = std::to_string(10 + i / 60);
            ASSERT_TRUE(db->recordTerminalJob(
                terminal("J" + std::to_string(i), "2024-05-01 " + hour + ":" + minute + ":00"), 200));
        }
        ASSERT_TRUE(db->recordTerminalJob(terminal("NEW", "2024-05-02 00:00:00"), 200));
        const auto rows = db->terminalJobs().value();
        ASSERT_EQ(rows.size(), 200u);
        EXPECT_EQ(rows.front().jobID, "J1");
        EXPECT_EQ(rows.back().jobID, "NEW");
    }
    const struct {
        const char* name;
        std::int64_t cap;
        std::vector<std::string> kept;
    } cases[] = {
        {"equal times: the greater id is newer", 1, {"Y"}},
        {"cap 0 removes the row just saved", 0, {}},
        {"a negative cap keeps everything", -1, {"X", "Y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = memoryDatabase();
        ASSERT_TRUE(db->recordTerminalJob(terminal("Y", "2024-05-01 10:00:00"), -1));
        ASSERT_TRUE(db->recordTerminalJob(terminal("X", "2024-05-01 10:00:00"), c.cap));
        EXPECT_EQ(idsOf(db->terminalJobs().value()), c.kept);
    }
}

TEST(OpsTerminalJobs, AnUnknownStateFailsTheRead)
{
    auto db = memoryDatabase();
    ASSERT_TRUE(db->recordTerminalJob(terminal("A", "2024-05-01 10:00:00"), 200));
    execute(*db, "UPDATE terminal_job SET state = 'cancelled'");
    const auto rows = db->terminalJobs();
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().kind, DatabaseError::Kind::decode);
}

TEST(OpsQueueJobs, EveryStateIsStoredAsItsRawText)
{
    const std::pair<JobState, const char*> states[] = {
        {JobState::storing, "storing"},
        {JobState::waiting, "waiting"},
        {JobState::transcribing, "transcribing"},
        {JobState::diarizing, "diarizing"},
        {JobState::generatingProtocol, "generatingProtocol"},
        {JobState::speakerNamingPending, "speakerNamingPending"},
        {JobState::done, "done"},
        {JobState::error, "error"},
    };
    auto db = memoryDatabase();
    for (const auto& [state, raw] : states) {
        SCOPED_TRACE(raw);
        QueueJobRow job = bareJob("J", 0);
        job.state = state;
        ASSERT_TRUE(db->replaceQueue(std::vector<QueueJobRow>{job}));
        EXPECT_EQ(text(*db, "SELECT state FROM queue_job"), raw);
        EXPECT_EQ(db->queueJobs().value(), std::vector<QueueJobRow>{job});
    }
}
