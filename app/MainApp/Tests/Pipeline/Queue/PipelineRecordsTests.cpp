#include "Pipeline/Queue/PipelineRecords.h"

#include "Ops/OpsDatabase.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

StageTimingEvent timing(double wall, double audio, std::optional<std::string> mode = std::nullopt)
{
    return StageTimingEvent {{}, QUuid::createUuid(), StageKind::transcribing, wall, audio, "ParakeetEngine", mode};
}

}  // namespace

TEST(StageTimingStats, Averages)
{
    struct Case {
        const char* name;
        std::vector<StageTimingEvent> events;
        StageTimingStats::StageAggregate aggregate;
    };
    const Case cases[] = {
        {"equal audio", {timing(10, 100), timing(30, 100)}, {2, 20, 0.2}},
        {"ratio of totals", {timing(10, 100), timing(30, 300)}, {2, 20, 0.1}},
        {"no audio counts only in the mean", {timing(10, 0), timing(30, 100)}, {2, 20, 0.3}},
        {"no audio at all", {timing(10, 0)}, {1, 10, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto byStage = StageTimingStats::aggregate(c.events);
        ASSERT_EQ(byStage.size(), 1U);
        EXPECT_EQ(byStage.at(StageKind::transcribing), c.aggregate);
    }
    const std::vector events {timing(10, 100), timing(30, 100, "offline")};
    EXPECT_EQ(StageTimingStats::aggregateByConfig(events).size(), 2U);
}

TEST(TerminalJobStore, UpsertKeepsOnePerJobNewestLast)
{
    const auto status = [](std::string id, JobState state) { return JobStatusDTO {std::move(id), state, "t"}; };
    auto records = TerminalJobStore::upserting({}, status("A", JobState::error), 2);
    records = TerminalJobStore::upserting(records, status("B", JobState::done), 2);
    records = TerminalJobStore::upserting(records, status("A", JobState::done), 2);
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records.back(), status("A", JobState::done));
    records = TerminalJobStore::upserting(records, status("C", JobState::done), 2);
    EXPECT_EQ(records.front().jobID, "A");
}

TEST(ProcessedRecordingsLedger, SeedsOnlyAnEmptyLedgerAndMarksOnePath)
{
    TemporaryFolder folder;
    const ProcessedRecordingsLedger ledger {OpsDatabase::open(folder / "ops.sqlite").value()};
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    EXPECT_EQ(ledger.migrate(folder / "missing", now), 0);
    std::filesystem::create_directories(folder / "rec");
    for (const char* name : {"a_mix.wav", "b_mix.wav", "a_app.wav"}) {
        std::ofstream(folder / "rec" / name) << "x";
    }
    EXPECT_EQ(ledger.migrate(folder / "rec", now), 2);
    EXPECT_EQ(ledger.migrate(folder / "rec", now), 0);
    ledger.markProcessed(folder / "rec" / "." / "a_mix.wav", now);
    ledger.markProcessed(std::nullopt, now);
    EXPECT_EQ(ledger.database->processedRecordingCount().value(), 2);
}
