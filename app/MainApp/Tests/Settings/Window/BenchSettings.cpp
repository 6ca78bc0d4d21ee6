// The Settings window over a large library against an empty one, in one run: the window's
// first frame and each tab's (on its first visit and again later), and the longest stall of the
// GUI thread from the window's first frame while cycling the tabs.
// The large library is an encrypted meetings database with 10,000 meetings in 20 workspaces and
// 500 saved voices; the window reads its counts off the GUI thread, so both should look alike.
// A stall is the longest gap of a 5 ms timer, told apart into the GUI thread's own work, its wait
// for a processor (which only a loaded machine makes) and its sleep (mostly on the render thread,
// which a slow software renderer makes long).
//
//   xvfb-run -a build/app/MainApp/Tests/Settings/Window/bench_settings [meetings=10000] [cycles=3] [rounds=9]
#include "SettingsSceneFixture.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "Storage/StorageSources.h"
#include "TemporaryFolder.h"
#include "BenchLines.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <functional>

Q_IMPORT_QML_PLUGIN(Tallyhollow_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_PermissionsPlugin)

namespace {

using Clock = std::chrono::steady_clock;

// Waits the way the application does, asleep in the event loop until something happens, so the
// GUI thread takes no processor from the render thread while it waits. (A polling wait keeps it
// runnable the whole time, which on a loaded machine lengthens the very gaps being measured.)
bool sleepUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    QTimer wake;  // so the limit is seen even when nothing else happens
    wake.start(20);
    while (!done() && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return done();
}

std::shared_ptr<MeetingsDatabase> library(const std::filesystem::path& folder, int meetings, int voices)
{
    MeetingsDatabase::DatabaseKey key {};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = std::uint8_t(i * 31 + 7);
    }
    auto database = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
    if (!database) {
        std::fprintf(stderr, "open failed\n");
        std::exit(1);
    }
    if (meetings == 0) {
        return *database;
    }
    const auto filled = (*database)->queue().write([&](Connection& c) -> std::expected<void, DatabaseError> {
        for (int w = 1; w < 20; ++w) {
            const auto made = c.run("INSERT INTO workspace (id, name, color, sort_order, created_at, updated_at)"
                                    " VALUES (?, ?, 'blue', ?, '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000')",
                                    {"w" + std::to_string(w), "Workspace " + std::to_string(w), std::int64_t(w)});
            if (!made) return std::unexpected(made.error());
        }
        for (int m = 0; m < meetings; ++m) {
            const std::string id = "M" + std::to_string(m);
            const std::string workspace = m % 20 == 0 ? "personal" : "w" + std::to_string(m % 20);
            const auto inserted = c.run(
                "INSERT INTO meeting (id, slug, title, started_at, completed_at, origin, created_at, updated_at,"
                " workspace_id) VALUES (?, ?, 'Meeting', '2024-01-01 00:00:00.000', '2024-01-01 01:00:00.000',"
                " 'pipeline', '2024-01-01 01:00:00.000', '2024-01-01 01:00:00.000', ?)",
                {id, "slug-" + id, workspace});
            if (!inserted) return std::unexpected(inserted.error());
        }
        for (int v = 0; v < voices; ++v) {
            const std::string person = "P" + std::to_string(v);
            const std::string workspace = v % 2 ? "personal" : "w1";
            const auto made = c.run("INSERT INTO person (id, workspace_id, created_at, basis_type, basis_recorded_at)"
                                    " VALUES (?, ?, '2024-01-01 00:00:00.000', 'attested', '2024-01-01 00:00:00.000')",
                                    {person, workspace});
            if (!made) return std::unexpected(made.error());
            const auto voice = c.run("INSERT INTO speaker_profile (name, workspace_id, person_id) VALUES (?, ?, ?)",
                                     {"Voice " + std::to_string(v), workspace, person});
            if (!voice) return std::unexpected(voice.error());
        }
        return {};
    });
    if (!filled) {
        std::fprintf(stderr, "fill failed: %s\n", filled.error().detail.c_str());
        std::exit(1);
    }
    return *database;
}

// One gap between two turns of the GUI thread's event loop, split by what the thread did: its
// own work, waiting for a processor (a busy machine), and sleeping (on the render thread, for
// a frame to be taken).
struct Gap {
    double wallMs = 0;
    double ownMs = 0;
    double queuedMs = 0;
    double sleptMs() const { return std::max(0.0, wallMs - ownMs - queuedMs); }
    // What the application made the thread wait, whatever the machine's load.
    double unqueuedMs() const { return wallMs - queuedMs; }
};

struct Result {
    double windowMs = 0;
    std::vector<double> firstVisitMs;  // each tab right after the window opened
    std::vector<double> laterMs;       // each tab again, the mean over the later cycles
    Gap longest;                       // the longest gap
    Gap longestUnqueued;               // the longest once waiting for a processor is taken out
    double longestOwnMs = 0;           // the most of the GUI thread's own work within one gap
};

// The calling thread's processor time and time spent waiting for a processor, from the
// scheduler's own accounting.
struct ThreadTimes {
    double runMs = 0;
    double queuedMs = 0;
};

ThreadTimes threadTimes()
{
    std::ifstream file("/proc/thread-self/schedstat");
    double run = 0;
    double queued = 0;
    file >> run >> queued;
    return {run / 1e6, queued / 1e6};
}

// Milliseconds until the window has drawn a frame showing the selected tab's pane after `change`.
double toPaneShown(SettingsSceneFixture& fixture, const std::function<void()>& change)
{
    QQuickWindow* window = fixture.window();
    const auto start = Clock::now();
    change();
    const QString tab = fixture.scene()->window()->selection();
    sleepUntil([&] {
        QQuickItem* pane = fixture.pane();
        QQuickItem* loader = fixture.find(QStringLiteral("settingsPane-") + tab);
        return pane && loader && loader->property("item").value<QQuickItem*>() == pane;
    }, 10'000);
    bool swapped = false;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    window->update();
    sleepUntil([&] { return swapped; }, 5'000);
    QObject::disconnect(connection);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Result measure(const std::shared_ptr<MeetingsDatabase>& database, int cycles)
{
    Result result;
    SettingsSceneFixture fixture;
    // The real counting the window does, over this library.
    fixture.countSavedVoices = [database](const std::string& workspace) {
        const auto count = people::speakerProfileCount(*database, WorkspaceID {workspace});
        return count ? int(*count) : 0;
    };
    fixture.countMeetings = [database] { return int(StorageSources::meetingCounts(*database).meetings); };

    // A timer that should fire every 5 ms: the longest gap between firings is the longest stall.
    // It runs from the window's first frame, while the other panes are built behind it.
    QElapsedTimer sinceTick;
    ThreadTimes atTick;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const ThreadTimes now = threadTimes();
        const Gap gap {double(sinceTick.nsecsElapsed()) / 1e6, now.runMs - atTick.runMs, now.queuedMs - atTick.queuedMs};
        if (gap.wallMs > result.longest.wallMs) {
            result.longest = gap;
        }
        if (gap.unqueuedMs() > result.longestUnqueued.unqueuedMs()) {
            result.longestUnqueued = gap;
        }
        result.longestOwnMs = std::max(result.longestOwnMs, gap.ownMs);
        sinceTick.restart();
        atTick = now;
    });

    const auto start = Clock::now();
    if (!fixture.show()) {
        std::exit(1);
    }
    QQuickWindow* window = fixture.window();
    sleepUntil([&] { return window->isExposed(); }, 5'000);
    result.windowMs = toPaneShown(fixture, [] {}) + std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    sinceTick.start();
    atTick = threadTimes();
    ticker.start();

    const QVariantList tabs = fixture.scene()->window()->tabs();
    result.firstVisitMs.assign(std::size_t(tabs.size()), 0);
    result.laterMs.assign(std::size_t(tabs.size()), 0);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (qsizetype i = 0; i < tabs.size(); ++i) {
            const QString id = tabs[i].toMap().value(QStringLiteral("id")).toString();
            const double ms = toPaneShown(fixture, [&] { fixture.scene()->window()->select(id); });
            if (cycle == 0) {
                result.firstVisitMs[std::size_t(i)] = ms;
            } else {
                result.laterMs[std::size_t(i)] += ms / std::max(1, cycles - 1);
            }
            fixture.scene()->window()->refreshCounts();
        }
    }
    sleepUntil([] { return false; }, 200);  // let the last counts come back
    return result;
}

// The median of one figure over the rounds.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each side's figures as medians over the rounds, the longest stall as the worst of them: a
// first visit happens once per window, so one window per side is one sample of a few ms.
struct Summary {
    double windowMs = 0;
    std::vector<double> firstVisitMs;
    std::vector<double> laterMs;
    Gap longest;
    Gap longestUnqueued;
    double longestOwnMs = 0;
};

Summary summarise(const std::vector<Result>& rounds)
{
    Summary summary;
    const auto each = [&](auto pick) {
        std::vector<double> values;
        for (const Result& round : rounds) values.push_back(pick(round));
        return median(values);
    };
    summary.windowMs = each([](const Result& r) { return r.windowMs; });
    for (std::size_t i = 0; i < rounds.front().firstVisitMs.size(); ++i) {
        summary.firstVisitMs.push_back(each([i](const Result& r) { return r.firstVisitMs[i]; }));
        summary.laterMs.push_back(each([i](const Result& r) { return r.laterMs[i]; }));
    }
    for (const Result& round : rounds) {
        if (round.longest.wallMs > summary.longest.wallMs) summary.longest = round.longest;
        if (round.longestUnqueued.unqueuedMs() > summary.longestUnqueued.unqueuedMs()) {
            summary.longestUnqueued = round.longestUnqueued;
        }
        summary.longestOwnMs = std::max(summary.longestOwnMs, round.longestOwnMs);
    }
    return summary;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int meetings = argc > 1 ? std::atoi(argv[1]) : 10'000;
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 3;
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 9);
    TemporaryFolder emptyFolder;
    TemporaryFolder largeFolder;
    const auto empty = library(emptyFolder.path(), 0, 0);
    const auto large = library(largeFolder.path(), meetings, 500);

    (void)measure(empty, 1);  // compiles the panes once, so neither side pays for it
    // The sides take turns, so a slow moment of the machine falls on both alike.
    std::vector<Result> emptyRounds;
    std::vector<Result> libraryRounds;
    for (int round = 0; round < rounds; ++round) {
        emptyRounds.push_back(measure(empty, cycles));
        libraryRounds.push_back(measure(large, cycles));
    }
    const Summary reference = summarise(emptyRounds);
    const Summary loaded = summarise(libraryRounds);
    const auto row = [](const char* name, double reference, double measured) {
        std::printf("%-24s %10.1f %10.1f %8.2f\n", name, reference, measured, measured / std::max(reference, 0.001));
    };
    std::printf("%-24s %10s %10s %8s\n", "", "empty ms", "library ms", "ratio");
    row("window", reference.windowMs, loaded.windowMs);
    const QVariantList tabs = SettingsSceneFixture().makeScene()->window()->tabs();
    for (std::size_t i = 0; i < reference.firstVisitMs.size(); ++i) {
        const QByteArray id = tabs[qsizetype(i)].toMap().value("id").toString().toUtf8();
        row(("first " + id).constData(), reference.firstVisitMs[i], loaded.firstVisitMs[i]);
        row(("again " + id).constData(), reference.laterMs[i], loaded.laterMs[i]);
    }
    row("longest stall", reference.longest.wallMs, loaded.longest.wallMs);
    row("  its own work", reference.longest.ownMs, loaded.longest.ownMs);
    row("  its wait for a cpu", reference.longest.queuedMs, loaded.longest.queuedMs);
    row("  its sleep", reference.longest.sleptMs(), loaded.longest.sleptMs());
    row("longest without cpu wait", reference.longestUnqueued.unqueuedMs(), loaded.longestUnqueued.unqueuedMs());
    row("  its own work", reference.longestUnqueued.ownMs, loaded.longestUnqueued.ownMs);
    row("  its sleep", reference.longestUnqueued.sleptMs(), loaded.longestUnqueued.sleptMs());
    row("longest own work", reference.longestOwnMs, loaded.longestOwnMs);
    std::printf("(medians of %d windows a side, the longest stall of all; targets: library within 1.5x of empty; no stall over 50 ms)\n", rounds);
    const benchlines::Printer bench("settings");
    const auto ratio = [&](const std::string& name, double empty, double library) {
        bench.ratio(name, library / std::max(empty, 0.001), "the same on an empty library", benchlines::atMost(1.5));
    };
    ratio("window", reference.windowMs, loaded.windowMs);
    for (std::size_t i = 0; i < reference.firstVisitMs.size(); ++i) {
        const std::string id = tabs[qsizetype(i)].toMap().value("id").toString().toStdString();
        ratio("first_" + id, reference.firstVisitMs[i], loaded.firstVisitMs[i]);
        ratio("again_" + id, reference.laterMs[i], loaded.laterMs[i]);
    }
    bench.figure("longest_stall", loaded.longest.wallMs, "ms", benchlines::atMost(50));
    bench.figure("longest_stall_without_cpu_wait", loaded.longestUnqueued.unqueuedMs(), "ms");
    return 0;
}
