// The Settings window over a large library against an empty one, in one run: the window's
// first frame and each tab's, and the longest stall of the GUI thread while cycling the tabs.
// The large library is an encrypted meetings database with 10,000 meetings in 20 workspaces and
// 500 saved voices; the window reads its counts off the GUI thread, so both should look alike.
//
//   xvfb-run -a build/app/MainApp/Tests/Settings/Window/bench_settings [meetings=10000] [cycles=3]
#include "SettingsSceneFixture.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "Storage/StorageSources.h"
#include "TemporaryFolder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(Tallyhollow_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_PermissionsPlugin)

namespace {

using Clock = std::chrono::steady_clock;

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

struct Result {
    double windowMs = 0;
    std::vector<double> tabMs;
    double longestStallMs = 0;
};

// Milliseconds until the window has drawn a frame after `change`.
double toFirstFrame(QQuickWindow* window, const std::function<void()>& change)
{
    bool swapped = false;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    const auto start = Clock::now();
    change();
    window->update();
    waitUntil([&] { return swapped; }, 5'000);
    QObject::disconnect(connection);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Result measure(const std::shared_ptr<MeetingsDatabase>& database, int cycles)
{
    Result result;
    SettingsSceneFixture fixture;
    (void)database;
    // The real counting the window does, over this library.
    fixture.countSavedVoices = [database](const std::string& workspace) {
        const auto count = people::speakerProfileCount(*database, WorkspaceID {workspace});
        return count ? int(*count) : 0;
    };
    fixture.countMeetings = [database] { return int(StorageSources::meetingCounts(*database).meetings); };
    const auto start = Clock::now();
    if (!fixture.show()) {
        std::exit(1);
    }
    QQuickWindow* window = fixture.window();
    waitUntil([&] { return window->isExposed(); }, 5'000);
    result.windowMs = toFirstFrame(window, [] {}) + std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    // A timer that should fire every 5 ms: the longest gap between firings is the longest stall.
    QElapsedTimer sinceTick;
    sinceTick.start();
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });
    ticker.start();
    const QVariantList tabs = fixture.scene()->window()->tabs();
    result.tabMs.assign(std::size_t(tabs.size()), 0);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (qsizetype i = 0; i < tabs.size(); ++i) {
            const QString id = tabs[i].toMap().value(QStringLiteral("id")).toString();
            result.tabMs[std::size_t(i)] += toFirstFrame(window, [&] { fixture.scene()->window()->select(id); }) / cycles;
            fixture.scene()->window()->refreshCounts();
        }
    }
    waitUntil([] { return false; }, 200);  // let the last counts come back
    result.longestStallMs = longest;
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int meetings = argc > 1 ? std::atoi(argv[1]) : 10'000;
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 3;
    TemporaryFolder emptyFolder;
    TemporaryFolder largeFolder;
    const auto empty = library(emptyFolder.path(), 0, 0);
    const auto large = library(largeFolder.path(), meetings, 500);

    (void)measure(empty, 1);  // compiles the panes once, so neither side pays for it
    const Result reference = measure(empty, cycles);
    const Result loaded = measure(large, cycles);
    std::printf("%-16s %12s %12s %8s\n", "", "empty ms", "library ms", "ratio");
    std::printf("%-16s %12.1f %12.1f %8.2f\n", "window", reference.windowMs, loaded.windowMs,
                loaded.windowMs / std::max(reference.windowMs, 0.001));
    const QVariantList tabs = SettingsSceneFixture().makeScene()->window()->tabs();
    for (std::size_t i = 0; i < reference.tabMs.size(); ++i) {
        std::printf("%-16s %12.1f %12.1f %8.2f\n", tabs[qsizetype(i)].toMap().value("id").toString().toUtf8().constData(),
                    reference.tabMs[i], loaded.tabMs[i], loaded.tabMs[i] / std::max(reference.tabMs[i], 0.001));
    }
    std::printf("%-16s %12.1f %12.1f   (target: no stall over 50 ms)\n", "longest stall", reference.longestStallMs,
                loaded.longestStallMs);
    return 0;
}
