// Home's cost per update: the presentations over 5,000 meetings (attention, week, tip, layout)
// against a plain copy of the same records in the same run; and one elapsed tick of the queue
// with 50 jobs: which of Home's models announce a change, and the GUI thread's time for it.
#include "MainWindow/Home/HomeAttention.h"
#include "MainWindow/Home/HomeLayout.h"
#include "MainWindow/Home/HomeTips.h"
#include "MainWindow/Home/HomeWeekStats.h"
#include "MainWindow/Home/UI/HomeSectionModel.h"
#include "Pipeline/Queue/PipelineQueue.h"

#include "TemporaryFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "BenchLinesGoogle.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double p95(std::vector<double> samples)
{
    std::ranges::sort(samples);
    return samples[samples.size() * 95 / 100];
}

jsonenc::Timestamp benchNow()
{
    return jsonenc::Timestamp(std::chrono::milliseconds(1'780'000'000'000));
}

std::vector<MeetingRecord> library(int count)
{
    std::vector<MeetingRecord> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        MeetingRecord r;
        r.slug = "meeting-" + std::to_string(i);
        r.title = "Meeting " + std::to_string(i);
        r.startedAt = benchNow() - std::chrono::hours(i);
        r.durationSeconds = 600 + i % 3000;
        r.appName = i % 3 == 0 ? "Video call" : "Chat";
        r.languages = std::vector<std::string> {i % 4 == 0 ? "de" : "en"};
        for (const auto stage : allMeetingStages) {
            // Every tenth meeting misses its summary, every 25th failed its transcript.
            auto status = MeetingStageStatus::done();
            if (stage == MeetingStage::protocolDoc && i % 10 == 0) status = MeetingStageStatus::available();
            if (stage == MeetingStage::transcript && i % 25 == 0) status = MeetingStageStatus::failed(MeetingStageFailure::unknown);
            r.ladder.steps.push_back({stage, status});
        }
        if (i % 40 == 0) r.warnings.push_back("Microphone was silent");
        out.push_back(std::move(r));
    }
    return out;
}

void BM_PresentationsFor5000Meetings(benchmark::State& state)
{
    const auto meetings = library(5000);
    for (auto _ : state) {
        std::vector<double> reference;
        std::vector<double> perUpdate;
        for (int run = 0; run < 60; ++run) {
            auto start = Clock::now();
            std::vector<MeetingRecord> copy = meetings;  // what any pass over the list costs at least
            benchmark::DoNotOptimize(copy.data());
            reference.push_back(milliseconds(Clock::now() - start));

            start = Clock::now();
            const auto items = HomeAttention::items(meetings);
            const auto week = HomeWeekStats::compute(meetings, benchNow());
            HomeTipPolicy::Signals signals;
            signals.meetingCount = static_cast<int>(meetings.size());
            const auto tip = HomeTipPolicy::tip(signals);
            HomeLayout::Signals layout;
            layout.hasAttention = !items.empty();
            layout.hasInsights = week.meetingCount > 0;
            layout.hasRecentMeetings = true;
            layout.hasTip = tip.has_value();
            const auto columns = HomeLayout::columns(HomeLayout::visibleCards(layout), 1100);
            benchmark::DoNotOptimize(columns.leading.data());
            benchmark::DoNotOptimize(week.summaryLine());
            perUpdate.push_back(milliseconds(Clock::now() - start));
        }
        const double referenceP95 = p95(reference);
        const double updateP95 = p95(perUpdate);
        state.counters["update_p95_ms"] = updateP95;
        state.counters["copy_p95_ms"] = referenceP95;
        state.counters["update_over_copy"] = updateP95 / referenceP95;
    }
}
BENCHMARK(BM_PresentationsFor5000Meetings)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ElapsedTickWith50Jobs(benchmark::State& state)
{
    for (auto _ : state) {
        TemporaryFolder folder;
        PipelineQueueConfig config;
        config.logDir = folder / "logs";
        PipelineQueue queue(std::move(config));
        for (int i = 0; i < 50; ++i) {
            auto job = PipelineJob::make("Meeting " + std::to_string(i), "Chat", benchNow());
            job.workspaceID = WorkspaceID::personal();
            queue.enqueue(job);
        }
        queue.updateJobState(queue.jobs().front().id, JobState::transcribing);

        // Slots run in connection order: the first and last bracket Home's own.
        Clock::time_point tickStart;
        std::vector<double> perTick;
        QObject::connect(&queue, &PipelineQueue::activeJobElapsedChanged, [&] { tickStart = Clock::now(); });
        const auto meetings = library(5000);
        HomeSectionServices services;
        services.queue = &queue;
        services.meetingList = [&meetings]() -> const std::vector<MeetingRecord>& { return meetings; };
        HomeSectionModel home(std::move(services));
        QObject::connect(&queue, &PipelineQueue::activeJobElapsedChanged,
                         [&] { perTick.push_back(milliseconds(Clock::now() - tickStart)); });

        int sectionEmits = 0;
        int queueCardEmits = 0;
        for (auto signal : {&HomeSectionModel::cardsChanged, &HomeSectionModel::statusCardChanged,
                            &HomeSectionModel::permissionCardChanged, &HomeSectionModel::attentionCardChanged,
                            &HomeSectionModel::recentRowsChanged, &HomeSectionModel::insightTilesChanged,
                            &HomeSectionModel::tipChanged, &HomeSectionModel::setupCardChanged}) {
            QObject::connect(&home, signal, [&] { ++sectionEmits; });
        }
        QObject::connect(home.queueCard(), &HomeQueueCardModel::cardChanged, [&] { ++queueCardEmits; });

        queue.startElapsedTimer();
        QElapsedTimer waited;
        waited.start();
        while (perTick.size() < 4 && waited.elapsed() < 10'000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        queue.stopElapsedTimer();
        state.counters["ticks"] = static_cast<double>(perTick.size());
        state.counters["gui_ms_per_tick_max"] = perTick.empty() ? -1 : *std::ranges::max_element(perTick);
        state.counters["section_emits"] = sectionEmits;
        state.counters["queue_card_emits"] = queueCardEmits;
    }
}
BENCHMARK(BM_ElapsedTickWith50Jobs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    return benchlines::runGoogleBenchmarks("home", argc, argv);
}
