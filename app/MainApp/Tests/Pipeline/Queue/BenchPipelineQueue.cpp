// The GUI thread's cost of a job state change while every record it leaves goes to disk behind
// it, against the reference of one synchronous stage-record write on the same database (what
// the GUI thread would wait without the serial queues); and restoring a saved queue.
#include "Pipeline/Queue/PipelineQueue.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Ops/OpsDatabase.h"
#include "TemporaryFolder.h"

#include <QCoreApplication>

#include "BenchLinesGoogle.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace {

using Clock = std::chrono::steady_clock;

struct Databases {
    TemporaryFolder folder;
    std::shared_ptr<OpsDatabase> ops = OpsDatabase::open(folder / "ops.sqlite").value();
    std::shared_ptr<MeetingsDatabase> meetings = [this] {
        const MeetingsDatabase::DatabaseKey key {1, 2, 3};
        return MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
    }();

    PipelineQueueConfig config() const
    {
        PipelineQueueConfig c;
        c.logDir = folder / "logs";
        c.outputDir = folder / "store";
        c.ops = ops;
        c.meetings = meetings;
        c.terminalJobStore = std::make_shared<TerminalJobStore>(ops, meetings, 200);
        return c;
    }
};

// 200 jobs that no runner picks up: without a workspace they are never admitted. Their mix files
// exist, since a restore drops a job whose recording is gone.
void fill(PipelineQueue& queue, const std::filesystem::path& store)
{
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    std::filesystem::create_directories(store / "recordings");
    for (int i = 0; i < 200; ++i) {
        auto job = PipelineJob::make("Meeting " + std::to_string(i), "Zoom", now);
        job.mixPath = store / "recordings" / ("m" + std::to_string(i) + "_mix.wav");
        std::ofstream(*job.mixPath) << "RIFF";
        queue.enqueue(std::move(job));
    }
}

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

void BM_StateChangesOnDisk(benchmark::State& state)
{
    for (auto _ : state) {
        Databases db;
        // Reference: one stage record written synchronously, as the GUI thread would wait for it.
        StageStateRow row {"0123456789abcdef0123456789abcdef", "transcript", "running", std::nullopt, "S", {}};
        std::vector<double> reference;
        for (int i = 0; i < 50; ++i) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(db.ops->replaceStageState(row));
            reference.push_back(microseconds(Clock::now() - start));
        }
        std::ranges::sort(reference);

        PipelineQueue queue(db.config());
        fill(queue, db.folder / "store");
        auto settled = queue.flushed();
        QCoro::waitFor(settled);
        const int writesBefore = queue.snapshotWritesMade();

        constexpr JobState cycle[] = {JobState::transcribing, JobState::diarizing, JobState::generatingProtocol,
                                      JobState::waiting};
        std::vector<double> perChange;
        const auto started = Clock::now();
        for (int i = 0; i < 1000; ++i) {
            const auto& job = queue.jobs()[static_cast<std::size_t>(i) % queue.jobs().size()];
            const auto to = cycle[(i / 200) % 4];
            const auto start = Clock::now();
            queue.updateJobState(job.id, to);
            perChange.push_back(microseconds(Clock::now() - start));
            QCoreApplication::processEvents();  // the GUI thread's event loop keeps turning
        }
        auto flushing = queue.flushed();
        QCoro::waitFor(flushing);
        const double allWrittenMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        std::ranges::sort(perChange);
        const double p95 = perChange[perChange.size() * 95 / 100];
        const double referenceMedian = reference[reference.size() / 2];
        state.counters["gui_p95_us"] = p95;
        state.counters["reference_sync_write_us"] = referenceMedian;
        state.counters["gui_p95_over_reference"] = p95 / referenceMedian;
        state.counters["all_written_ms"] = allWrittenMs;
        state.counters["snapshot_writes"] = queue.snapshotWritesMade() - writesBefore;
    }
}
BENCHMARK(BM_StateChangesOnDisk)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Restore200Jobs(benchmark::State& state)
{
    Databases db;
    {
        PipelineQueue queue(db.config());
        fill(queue, db.folder / "store");
        auto settled = queue.flushed();
        QCoro::waitFor(settled);
    }
    for (auto _ : state) {
        PipelineQueue restored(db.config());
        const auto start = Clock::now();
        auto loading = restored.loadSnapshot();
        QCoro::waitFor(loading);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.counters["restore_ms"] = ms;
        state.counters["jobs"] = static_cast<double>(restored.jobs().size());
        if (restored.jobs().size() != 200) {
            state.SkipWithError("the restore did not bring back the 200 saved jobs");
            break;
        }
        auto settled = restored.flushed();
        QCoro::waitFor(settled);
    }
}
BENCHMARK(BM_Restore200Jobs)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    return benchlines::runGoogleBenchmarks("pipeline_queue", argc, argv);
}
