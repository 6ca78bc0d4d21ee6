// Measuring a data folder of 100,000 files beside `du -sB1` of the same folders in the same
// run; and one retention sweep over 10,000 encrypted meetings of which 500 lose their audio:
// its time and the GUI thread's longest stall while it runs.
//   bench_storage [files]   (default 100000)
#include "Retention/RetentionRules.h"
#include "Retention/RetentionSweeper.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Ops/OpsDatabase.h"
#include "Storage/DirectorySize.h"

#include "TemporaryFolder.h"
#include "BenchLines.h"

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100'000;
    TemporaryFolder root;

    // 100 folders of equal share, small files of a few sizes.
    const fs::path data = root.path() / "data";
    for (int i = 0; i < files; ++i) {
        const fs::path folder = data / "recordings" / std::to_string(i % 100);
        if (i < 100) fs::create_directories(folder);
        std::ofstream(folder / (std::to_string(i) + ".wav"), std::ios::binary) << std::string(std::size_t(100 + (i % 7) * 700), 'x');
    }
    std::int64_t ours = 0;
    const std::string du = "du -sB1 '" + data.string() + "' > /dev/null";
    // One warm-up of each, so both read a warm cache.
    (void)DirectorySize::bytes(data);
    (void)std::system(du.c_str());
    const double duTime = millisecondsOf([&] { (void)std::system(du.c_str()); });
    const double ourTime = millisecondsOf([&] { ours = DirectorySize::bytes(data).value_or(-1); });
    std::printf("%-40s du %8.1f ms   ours %8.1f ms   ratio %5.2f  %s  (%lld bytes)\n", "measure 100,000 files", duTime, ourTime,
                ourTime / std::max(duTime, 1e-6), ourTime <= 1.5 * duTime ? "ok" : "OVER", static_cast<long long>(ours));
    const benchlines::Printer bench("storage");
    bench.figure("measure_files", ourTime, "ms");
    bench.ratio("measure_files", ourTime / std::max(duTime, 1e-6), "du -sB1", benchlines::atMost(1.5));

    // 10,000 finished meetings with a local mix each; 500 started before the 30-day cut-off.
    const MeetingsDatabase::DatabaseKey key {3, 1, 4, 1, 5};
    auto db = MeetingsDatabase::open(data / "meetings.sqlite", &key).value();
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    for (int i = 0; i < 10'000; ++i) {
        const std::string id = "M" + std::to_string(i);
        MeetingRow row;
        row.id = id;
        row.slug = "s" + std::to_string(i);
        row.title = "Meeting";
        row.transcriptMD = "Hello";
        row.startedAt = now - std::chrono::days(i < 500 ? 40 : 5) - std::chrono::minutes(i);
        row.createdAt = row.startedAt;
        row.updatedAt = row.startedAt;
        row.completedAt = row.startedAt + std::chrono::hours(1);
        const std::string rel = "recordings/m/" + id + "_mix.wav";
        fs::create_directories(data / "recordings" / "m");
        std::ofstream(data / rel, std::ios::binary) << std::string(64, 'a');
        ArtifactRow artifact {.meetingID = id, .kind = ArtifactKind::mix, .relPath = rel};
        if (!db->upsert(row, {artifact}, {}, {}, {}, {}, std::nullopt)) {
            std::fprintf(stderr, "could not write meeting %d\n", i);
            return 1;
        }
    }
    auto ops = OpsDatabase::openOrInMemory(data / "ops.sqlite");
    RetentionRuleInputs inputs {.meetings = db, .ops = ops, .storeDir = data, .captureDir = data / "capture",
                                .scratchRoot = root.path() / "scratch", .launchScratchDir = root.path() / "scratch" / "now",
                                .logs = {root.path() / "logs", {}}, .legacyCaptionRoot = std::nullopt,
                                .pinnedModelsDir = data / "pinned-models.noindex", .dataDir = data, .waiting = {}, .captionModelsInUse = {}};
    RetentionPolicy policy;
    policy.audioDays = 30;
    RetentionSweeper sweeper([policy] { return policy; }, RetentionRules::live(inputs), [now] { return now; });

    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed(), longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 at = clock.elapsed();
        longest = std::max(longest, at - last);
        last = at;
    });
    tick.start(1);
    const auto start = Clock::now();
    QCoro::waitFor(sweeper.sweepNow());
    tick.stop();
    const double sweepMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const auto removed = sweeper.lastReport()->removed.at(RetentionRuleID::audio);
    std::printf("%-40s sweep %8.1f ms   longest GUI stall %lld ms  %s  (%lld artifacts removed)\n", "sweep 10,000 meetings, 500 expire",
                sweepMs, static_cast<long long>(longest),
                longest < 16 ? "ok" : "OVER", static_cast<long long>(removed));
    bench.figure("sweep", sweepMs, "ms");
    bench.figure("sweep_longest_gui_stall", double(longest), "ms", benchlines::below(16));
    return removed == 500 ? 0 : 1;
}
