// Costs of the journal's hot paths at full tables: every append trims in its transaction, and
// the look-back read filters on an indexed time column. Compare the numbers within one run.
#include "Ops/OpsDatabase.h"

#include "Support/Database/DatabaseQueue.h"
#include "TemporaryFolder.h"

#include "BenchLinesGoogle.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

jsonenc::Timestamp at(std::string_view text)
{
    return jsonenc::parseDatabaseDate(text).value();
}

std::shared_ptr<OpsDatabase> fullDatabase(const TemporaryFolder& folder)
{
    auto db = OpsDatabase::open(folder / "ops.sqlite").value();
    // 20000 timings over 90 days and 5000 events: both tables at their limits.
    (void)db->dbQueue().write([](Connection& c) {
        return c.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                         "INSERT INTO stage_timing (job_id, stage, wall_clock_seconds, audio_seconds, occurred_at) "
                         "SELECT '7C9E6679-7425-40DE-944B-E07FC1F90AE7', 'transcribing', 10, 600, "
                         "strftime('%Y-%m-%d %H:%M:%f', '2024-02-01', '+' || (i * 388) || ' seconds') FROM n;"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                         "INSERT INTO job_event (job_id, event, from_state, to_state, occurred_at) "
                         "SELECT 'J', 'state_change', 'waiting', 'transcribing', '2024-05-01 10:00:00.000' FROM n;");
    });
    return db;
}

void BM_AppendJobEventAtLimit(benchmark::State& state)
{
    TemporaryFolder folder;
    auto db = fullDatabase(folder);
    for (auto _ : state) {
        benchmark::DoNotOptimize(db->appendJobEvent("J", "state_change", "waiting", "done", at("2024-05-01 10:00:00")));
    }
}
BENCHMARK(BM_AppendJobEventAtLimit)->UseRealTime();  // the work runs on the database queue's thread

void BM_AppendStageTimingAtLimit(benchmark::State& state)
{
    TemporaryFolder folder;
    auto db = fullDatabase(folder);
    const std::vector<StageTimingEvent> one = {{.ts = at("2024-05-01 10:00:00"),
                                                .jobID = QUuid::createUuid(),
                                                .stage = StageKind::diarizing,
                                                .wallClockSeconds = 3,
                                                .audioSeconds = 600}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(db->appendStageTimings(one));
    }
}
BENCHMARK(BM_AppendStageTimingAtLimit)->UseRealTime();

// The queue's 30-day look-back against reading everything.
void BM_StageTimingsSince(benchmark::State& state)
{
    TemporaryFolder folder;
    auto db = fullDatabase(folder);
    const auto since = state.range(0) ? at("2024-04-01 00:00:00") : at("2000-01-01 00:00:00");
    for (auto _ : state) {
        benchmark::DoNotOptimize(db->stageTimings(since));
    }
}
BENCHMARK(BM_StageTimingsSince)->Arg(1)->Arg(0)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return benchlines::runGoogleBenchmarks("ops_database", argc, argv);
}
