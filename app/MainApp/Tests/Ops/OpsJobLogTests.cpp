#include "Ops/OpsDatabase.h"

#include "OpsTestSupport.h"

#include <gtest/gtest.h>

using namespace opstest;

namespace {

const QUuid job1("{7C9E6679-7425-40DE-944B-E07FC1F90AE7}");
const QUuid job2("{0E984725-C51C-4BF4-9960-E1C80E27ABA0}");

std::pair<std::int64_t, std::int64_t> idRange(OpsDatabase& db, const std::string& table)
{
    return {integer(db, "SELECT MIN(id) FROM " + table), integer(db, "SELECT MAX(id) FROM " + table)};
}

StageTimingEvent timing(const QUuid& job, StageKind stage, std::string_view ts)
{
    return StageTimingEvent{.ts = at(ts), .jobID = job, .stage = stage, .wallClockSeconds = 12.5, .audioSeconds = 600};
}

}  // namespace

TEST(OpsJobEvents, TrimKeepsTheNewestFiveThousand)
{
    auto db = memoryDatabase();
    ASSERT_TRUE(db->appendJobEvent("J", "enqueued", std::nullopt, "storing", at("2024-05-01 10:00:00")));
    EXPECT_EQ(text(*db, "SELECT id || '|' || job_id || '|' || event || '|' || ifnull(from_state, 'NULL') || '|' || "
                        "to_state || '|' || occurred_at FROM job_event"),
              "1|J|enqueued|NULL|storing|2024-05-01 10:00:00.000");
    for (int i = 2; i <= 5001; ++i) {
        ASSERT_TRUE(db->appendJobEvent("J", "state_change", "-", "waiting", at("2024-05-01 10:00:00")));
    }
    EXPECT_EQ(integer(*db, "SELECT COUNT(*) FROM job_event"), 5000);
    EXPECT_EQ(idRange(*db, "job_event"), (std::pair<std::int64_t, std::int64_t>{2, 5001}));
    ASSERT_TRUE(db->appendJobEvent("J", "state_change", "waiting", "done", at("2024-05-01 10:00:00")));
    EXPECT_EQ(idRange(*db, "job_event"), (std::pair<std::int64_t, std::int64_t>{3, 5002}));
}

TEST(OpsStageTimings, BatchIsAppendedWholeAndTrimmedToTwentyThousand)
{
    auto db = memoryDatabase();
    execute(*db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                 "INSERT INTO stage_timing (id, job_id, stage, wall_clock_seconds, audio_seconds, occurred_at) "
                 "SELECT i, 'X', 'diarizing', 1, 1, '2024-01-01 00:00:00.000' FROM n");
    const std::vector<StageTimingEvent> batch = {
        timing(job1, StageKind::transcribing, "2024-05-01 10:00:00"),
        timing(job1, StageKind::diarizing, "2024-05-01 10:01:00"),
        timing(job2, StageKind::generatingProtocol, "2024-05-01 10:02:00"),
    };
    ASSERT_TRUE(db->appendStageTimings(batch));
    EXPECT_EQ(integer(*db, "SELECT COUNT(*) FROM stage_timing"), 20000);
    EXPECT_EQ(idRange(*db, "stage_timing"), (std::pair<std::int64_t, std::int64_t>{4, 20003}));

    // A failure part-way through leaves nothing of the batch behind.
    execute(*db, "CREATE TRIGGER refuse BEFORE INSERT ON stage_timing WHEN NEW.engine = 'boom' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    StageTimingEvent failing = timing(job2, StageKind::diarizing, "2024-05-01 10:03:00");
    failing.engine = "boom";
    EXPECT_FALSE(db->appendStageTimings(
        std::vector<StageTimingEvent>{timing(job2, StageKind::diarizing, "2024-05-01 10:03:00"), failing}));
    EXPECT_EQ(idRange(*db, "stage_timing"), (std::pair<std::int64_t, std::int64_t>{4, 20003}));
    EXPECT_TRUE(db->appendStageTimings({})) << "an empty batch does not touch the database";
}

TEST(OpsStageTimings, RangeReadIsInclusiveInIdOrderAndSkipsForeignRows)
{
    auto db = memoryDatabase();
    EXPECT_EQ(db->stageTimings(at("2000-01-01 00:00:00")).value(), std::vector<StageTimingEvent>{});

    StageTimingEvent withEngines = timing(job2, StageKind::diarizing, "2024-05-01 10:00:00.250");
    withEngines.engine = "parakeet-tdt";
    withEngines.diarizerMode = "offline";
    const std::vector<StageTimingEvent> batch = {
        timing(job1, StageKind::transcribing, "2024-05-01 09:59:59.999"),
        timing(job1, StageKind::generatingProtocol, "2024-05-01 10:00:00.250"), withEngines,
        timing(job2, StageKind::transcribing, "2024-05-01 10:00:00.000"),  // later id, earlier time
    };
    ASSERT_TRUE(db->appendStageTimings(batch));
    execute(*db, "INSERT INTO stage_timing (job_id, stage, wall_clock_seconds, audio_seconds, occurred_at) VALUES "
                 "('not-a-uuid', 'diarizing', 1, 1, '2024-05-01 11:00:00.000'),"
                 "('7C9E6679-7425-40DE-944B-E07FC1F90AE7', 'mastering', 1, 1, '2024-05-01 11:00:00.000')");

    EXPECT_EQ(text(*db, "SELECT job_id FROM stage_timing WHERE id = 1"), "7C9E6679-7425-40DE-944B-E07FC1F90AE7");
    EXPECT_EQ(db->stageTimings(at("2024-05-01 10:00:00")).value(),
              (std::vector<StageTimingEvent>{batch[1], batch[2], batch[3]}));
    EXPECT_EQ(db->stageTimings(at("2024-05-01 10:00:00.250")).value(),
              (std::vector<StageTimingEvent>{batch[1], batch[2]}))
        << "equal to the millisecond counts";
    EXPECT_EQ(db->stageTimings(at("2024-05-01 10:00:00.251")).value(), std::vector<StageTimingEvent>{});
}
