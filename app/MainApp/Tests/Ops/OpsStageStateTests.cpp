#include "Ops/OpsDatabase.h"

#include "OpsTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace opstest;

namespace {

const QUuid sessionA("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
const QUuid sessionB("{0E984725-C51C-4BF4-9960-E1C80E27ABA0}");

using RuntimeMap = std::map<std::string, std::map<MeetingStage, MeetingStageRuntime>>;

void insertRaw(OpsDatabase& db, const std::string& values)
{
    execute(db, "INSERT INTO stage_state (ops_key, stage, state, error_code, session_id, updated_at) VALUES " + values);
}

}  // namespace

TEST(OpsStageStates, EachKeyKeepsOnlyItsLatestTransition)
{
    auto db = memoryDatabase();
    ASSERT_TRUE(db->markStageRunning("K", MeetingStage::recording, sessionA, at("2024-05-01 10:00:00")));
    ASSERT_TRUE(db->markStageRunning("K", MeetingStage::transcript, sessionA, at("2024-05-01 10:01:00")));
    ASSERT_TRUE(db->markStageRunning("OTHER", MeetingStage::speakers, sessionA, at("2024-05-01 10:01:00")));
    EXPECT_EQ(db->stageRuntimeByMeeting().value(),
              (RuntimeMap{{"K", {{MeetingStage::transcript, MeetingStageRuntime::running()}}},
                          {"OTHER", {{MeetingStage::speakers, MeetingStageRuntime::running()}}}}));

    ASSERT_TRUE(db->markStageFailed("K", MeetingStage::protocolDoc, MeetingStageFailure::emptyTranscript,
                                    at("2024-05-01 10:02:00.5")));
    EXPECT_EQ(text(*db, "SELECT stage || '|' || state || '|' || error_code || '|' || ifnull(session_id, 'NULL') || '|' "
                        "|| updated_at FROM stage_state WHERE ops_key = 'K'"),
              "protocol|failed|emptyTranscript|NULL|2024-05-01 10:02:00.500");
    EXPECT_EQ(text(*db, "SELECT session_id FROM stage_state WHERE ops_key = 'OTHER'"),
              "6F9619FF-8B86-D011-B42D-00C04FC964FF");

    // The queue writes rows of its own through the same replacement.
    ASSERT_TRUE(db->replaceStageState(StageStateRow{.opsKey = "K",
                                                    .stage = "speakers",
                                                    .state = "running",
                                                    .errorCode = std::nullopt,
                                                    .sessionID = "S",
                                                    .updatedAt = at("2024-05-01 10:03:00")}));
    EXPECT_EQ(integer(*db, "SELECT COUNT(*) FROM stage_state WHERE ops_key = 'K'"), 1);

    EXPECT_EQ(db->clearStageStates("K"), 1);
    EXPECT_EQ(db->clearStageStates("K"), 0) << "a key without rows is not an error";
    EXPECT_EQ(db->stageRuntimeByMeeting().value(),
              (RuntimeMap{{"OTHER", {{MeetingStage::speakers, MeetingStageRuntime::running()}}}}));
}

TEST(OpsStageStates, RuntimeMapReadsWhatItCanAndSkipsTheRest)
{
    auto db = memoryDatabase();
    EXPECT_EQ(db->stageRuntimeByMeeting().value(), RuntimeMap{});
    insertRaw(*db, "('A', 'recording', 'running', NULL, 'S', '2024-05-01 10:00:00.000'),"
                   "('A', 'protocol', 'failed', 'inputUnavailable', NULL, '2024-05-01 10:00:00.000'),"
                   "('B', 'transcript', 'failed', NULL, NULL, '2024-05-01 10:00:00.000'),"
                   "('B', 'speakers', 'failed', 'exploded', NULL, '2024-05-01 10:00:00.000'),"
                   "('C', 'mastering', 'running', NULL, 'S', '2024-05-01 10:00:00.000'),"
                   "('D', 'recording', 'paused', NULL, 'S', '2024-05-01 10:00:00.000')");
    EXPECT_EQ(db->stageRuntimeByMeeting().value(),
              (RuntimeMap{
                  {"A",
                   {{MeetingStage::recording, MeetingStageRuntime::running()},
                    {MeetingStage::protocolDoc, MeetingStageRuntime::failed(MeetingStageFailure::inputUnavailable)}}},
                  {"B",
                   {{MeetingStage::transcript, MeetingStageRuntime::failed(MeetingStageFailure::unknown)},
                    {MeetingStage::speakers, MeetingStageRuntime::failed(MeetingStageFailure::unknown)}}},
                  {"C", {}},
                  {"D", {}},
              }));
}

TEST(OpsStageStates, ReconcilingFailsOnlyOtherSessionsRunningStages)
{
    auto db = memoryDatabase();
    EXPECT_EQ(db->reconcileInterruptedStages(sessionB, at("2024-05-01 11:00:00")), 0);
    EXPECT_EQ(db->interruptedOpsKeys().value(), std::vector<std::string>{});

    ASSERT_TRUE(db->markStageRunning("A", MeetingStage::transcript, sessionA, at("2024-05-01 10:00:00")));
    ASSERT_TRUE(db->markStageRunning("B", MeetingStage::speakers, sessionB, at("2024-05-01 10:00:00")));
    insertRaw(*db, "('N', 'recording', 'running', NULL, NULL, '2024-05-01 10:00:00.000')");

    EXPECT_EQ(db->reconcileInterruptedStages(sessionB, at("2024-05-01 11:00:00")), 1);
    EXPECT_EQ(text(*db, "SELECT state || '|' || error_code || '|' || ifnull(session_id, 'NULL') || '|' || updated_at "
                        "FROM stage_state WHERE ops_key = 'A'"),
              "failed|interrupted|NULL|2024-05-01 11:00:00.000");
    const RuntimeMap after = db->stageRuntimeByMeeting().value();
    EXPECT_EQ(after.at("B").at(MeetingStage::speakers), MeetingStageRuntime::running());
    EXPECT_EQ(after.at("N").at(MeetingStage::recording), MeetingStageRuntime::running()) << "no session: left alone";
    EXPECT_EQ(db->reconcileInterruptedStages(sessionB, at("2024-05-01 12:00:00")), 0);
}

TEST(OpsStageStates, AWaitOnTheUserIsNeverInterruptedAndOnlyAnotherRunsStageIsClearedForAJobThatGoesOn)
{
    auto db = memoryDatabase();
    ASSERT_TRUE(db->markStageRunning("W", MeetingStage::speakers, sessionA, at("2024-05-01 10:00:00")));
    ASSERT_TRUE(db->markStageWaiting("W", MeetingStage::speakers, at("2024-05-01 10:01:00")));
    EXPECT_EQ(text(*db, "SELECT stage || '|' || state || '|' || ifnull(session_id, 'NULL') FROM stage_state "
                        "WHERE ops_key = 'W'"),
              "speakers|waiting|NULL");
    EXPECT_FALSE(db->stageRuntimeByMeeting().value().at("W").contains(MeetingStage::speakers))
        << "the job's own state says it waits";

    ASSERT_TRUE(db->markStageRunning("OLD", MeetingStage::transcript, sessionA, at("2024-05-01 10:00:00")));
    ASSERT_TRUE(db->markStageRunning("NOW", MeetingStage::transcript, sessionB, at("2024-05-01 10:00:00")));
    EXPECT_EQ(db->clearStagesRunningElsewhere("OLD", sessionB), 1);
    EXPECT_EQ(db->clearStagesRunningElsewhere("NOW", sessionB), 0) << "this run's own stage stays";
    EXPECT_EQ(db->clearStagesRunningElsewhere("W", sessionB), 0) << "a wait is not running";

    EXPECT_EQ(db->reconcileInterruptedStages(sessionB, at("2024-05-01 11:00:00")), 0);
    EXPECT_EQ(db->interruptedOpsKeys().value(), std::vector<std::string>{});
}

TEST(OpsStageStates, InterruptedKeysAreListedEarliestFirstAndOnce)
{
    auto db = memoryDatabase();
    insertRaw(*db, "('LATE', 'transcript', 'failed', 'interrupted', NULL, '2024-05-01 10:00:01.000'),"
                   "('EARLY', 'recording', 'failed', 'interrupted', NULL, '2024-05-01 10:00:00.000'),"
                   "('LATE', 'speakers', 'failed', 'interrupted', NULL, '2024-05-01 10:00:02.000'),"
                   "('OTHER', 'recording', 'failed', 'unknown', NULL, '2024-05-01 09:00:00.000'),"
                   "('RUN', 'recording', 'running', NULL, 'S', '2024-05-01 09:00:00.000')");
    EXPECT_EQ(db->interruptedOpsKeys().value(), (std::vector<std::string>{"EARLY", "LATE"}));
}

TEST(OpsStageStates, StagesRunningAtACrashAreFoundInterruptedAtTheNextLaunch)
{
    TemporaryFolder folder;
    const auto livePath = folder / "live" / "ops.sqlite";
    const auto crashedPath = folder / "crashed" / "ops.sqlite";
    std::filesystem::create_directories(crashedPath.parent_path());
    {
        auto db = OpsDatabase::open(livePath);
        ASSERT_TRUE(db);
        ASSERT_TRUE((*db)->markStageRunning("K1", MeetingStage::transcript, sessionA, at("2024-05-01 10:00:00")));
        ASSERT_TRUE((*db)->markStageRunning("K2", MeetingStage::protocolDoc, sessionA, at("2024-05-01 10:00:01")));
        ASSERT_TRUE((*db)->markStageFailed("K3", MeetingStage::speakers, MeetingStageFailure::unknown,
                                           at("2024-05-01 10:00:02")));
        // What a killed process leaves on disk: the committed rows live only in the WAL.
        ASSERT_TRUE(std::filesystem::exists(withSuffix(livePath, "-wal")));
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::copy_file(withSuffix(livePath, suffix), withSuffix(crashedPath, suffix));
        }
    }
    auto next = OpsDatabase::openOrInMemory(crashedPath);
    ASSERT_EQ(next->openReport(), OpsDatabaseOpenReport{});
    EXPECT_EQ(next->reconcileInterruptedStages(sessionB, at("2024-05-01 12:00:00")), 2);
    auto interrupted = next->interruptedOpsKeys().value();
    std::ranges::sort(interrupted);  // both were reconciled at the same instant
    EXPECT_EQ(interrupted, (std::vector<std::string>{"K1", "K2"}));
    EXPECT_EQ(next->stageRuntimeByMeeting().value().at("K2").at(MeetingStage::protocolDoc),
              MeetingStageRuntime::failed(MeetingStageFailure::interrupted));
}

TEST(OpsStageStates, StagesAndFailuresAreStoredAsTheirRawTexts)
{
    const struct {
        MeetingStage stage;
        MeetingStageFailure failure;
        const char* stored;
    } cases[] = {
        {MeetingStage::recording, MeetingStageFailure::interrupted, "recording|interrupted"},
        {MeetingStage::transcript, MeetingStageFailure::emptyTranscript, "transcript|emptyTranscript"},
        {MeetingStage::speakers, MeetingStageFailure::inputUnavailable, "speakers|inputUnavailable"},
        {MeetingStage::protocolDoc, MeetingStageFailure::importIncomplete, "protocol|importIncomplete"},
        {MeetingStage::protocolDoc, MeetingStageFailure::unknown, "protocol|unknown"},
    };
    auto db = memoryDatabase();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(db->markStageFailed("K", c.stage, c.failure, at("2024-05-01 10:00:00")));
        EXPECT_EQ(text(*db, "SELECT stage || '|' || error_code FROM stage_state"), c.stored);
        EXPECT_EQ(db->stageRuntimeByMeeting().value(),
                  (RuntimeMap{{"K", {{c.stage, MeetingStageRuntime::failed(c.failure)}}}}));
    }
}
