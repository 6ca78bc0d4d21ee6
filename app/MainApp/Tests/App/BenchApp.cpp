// bench_app: a launch over 2,000 encrypted meetings, offscreen. Prints, each beside a reference
// measured in the same run: the application state built up to its first list of meetings
// (reference: resolving the vault key, opening the encrypted database and listing its meetings
// alone; best of several alternating rounds), the time to the main window's first frame (a bare
// Qt Quick window's first frame) and the longest stall of the GUI thread in the first 10 s (an
// idle event loop's).
//   QT_QPA_PLATFORM=offscreen scripts/with-test-services bench_app [--meetings N]
#include "App/AppComposition.h"
#include "App/AppState.h"
#include "App/LaunchSwitches.h"
#include "App/RootApp.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Database/MeetingsStoreOpener.h"
#include "Support/Platform/NotificationManager.h"
#include "Vault/VaultComposition.h"
#include "Settings/Store/AppSettings.h"
#include "Support/AppPaths.h"

#include "AppTestHome.h"
#include "BenchLines.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

Q_IMPORT_QML_PLUGIN(Tallyhollow_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_DetectionPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MenuBarPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_VaultPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MeetingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MainWindowPlugin)

namespace {

struct Folders {
    AppTestHome home;
    Environment environment = home.environment();
    AppPaths paths = home.paths();
};

bool seed(const Folders& folders, int count)
{
    RootApp root(folders.paths, folders.environment, LaunchSwitches::read({"Tallyhollow"}, folders.environment));
    AppState& app = root.appState();
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    (void)app.settings().grantRecordingResponsibility(now, QStringLiteral("1.0"));
    for (int i = 0; i < count; ++i) {
        MeetingRow row;
        row.id = "bench-" + std::to_string(i);
        row.slug = "meeting-" + std::to_string(i);
        row.title = "Weekly sync " + std::to_string(i);
        row.appName = "Video call";
        row.startedAt = jsonenc::Timestamp(std::chrono::seconds(1'700'000'000 + std::int64_t(i) * 3600));
        row.createdAt = row.startedAt;
        row.updatedAt = row.startedAt;
        row.completedAt = row.startedAt;
        row.durationSeconds = 1800;
        row.protocolMD = "# Weekly sync\n\n## Decisions\n\n- Ship on Friday.\n";
        row.transcriptMD = "[00:00] Ann: Let's start.\n[00:40] Ben: Ready for Friday.\n";
        if (!app.meetingsDB() || !app.meetingsDB()->upsert(row, {}, {}, {}, {}, {}, std::nullopt)) {
            return false;
        }
    }
    return true;
}

// Runs the event loop for `ms` with a 1 ms timer and returns the longest gap between its ticks
// beyond the timer's own interval.
qint64 longestStall(int ms)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 at = clock.elapsed();
        longest = std::max(longest, at - last - 1);
        last = at;
    });
    tick.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return longest;
}

// Milliseconds until `window` has drawn its first frame.
qint64 untilFirstFrame(QQuickWindow* window, const QElapsedTimer& clock)
{
    bool swapped = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&swapped] { swapped = true; });
    while (!swapped && clock.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return swapped ? clock.elapsed() : -1;
}

// The database alone: the vault key resolved as at start-up, the encrypted file opened, the
// active workspace's meetings listed. Milliseconds; -1 when something failed.
double openAndList(const Folders& folders)
{
    QElapsedTimer clock;
    clock.start();
    const VaultComposition vault = VaultComposition::resolveAtStartup(
        folders.environment, folders.paths.vaultDB, folders.paths.transferEnvelope,
        VaultCustody::desktop(PlatformFolders::fromSystem(folders.environment)));
    const auto opened = MeetingsStoreOpener::open(MeetingsStoreLayout::from(folders.paths), vault.databaseKey);
    if (!opened.database()) {
        return -1;
    }
    const auto rows = opened.database()->allMeetings(WorkspaceID::personal());
    if (!rows || rows->empty()) {
        return -1;
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

// The application state built as at launch, up to its meetings store's first list.
double buildAppState(const Folders& folders)
{
    QElapsedTimer clock;
    clock.start();
    NotificationManager notifier(NotificationManager::Context {});
    const auto state = AppComposition::makeAppState(folders.paths, folders.environment, notifier);
    auto loading = state->meetings().ensureLoaded();
    QCoro::waitFor(loading);
    if (state->meetings().meetings().empty()) {
        return -1;
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tallyhollow"));
    int meetings = 2000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--meetings") == 0) {
            meetings = std::atoi(argv[i + 1]);
        }
    }
    Folders folders;
    if (!seed(folders, meetings)) {
        std::fprintf(stderr, "seeding failed\n");
        return 1;
    }

    // The application state beside the database alone, alternating, best of each.
    double bestState = 1e9;
    double bestDatabase = 1e9;
    for (int round = 0; round < 5; ++round) {
        const double database = openAndList(folders);
        const double state = buildAppState(folders);
        if (database < 0 || state < 0) {
            std::fprintf(stderr, "opening or listing the meetings failed\n");
            return 1;
        }
        bestDatabase = std::min(bestDatabase, database);
        bestState = std::min(bestState, state);
    }

    // Reference: a bare Qt Quick window's first frame, and an idle loop's longest stall.
    QElapsedTimer clock;
    clock.start();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nWindow { width: 1200; height: 720; visible: true; Rectangle { anchors.fill: parent; color: \"white\" } }", {});
    std::unique_ptr<QObject> bare(component.create());
    auto* bareWindow = qobject_cast<QQuickWindow*>(bare.get());
    const qint64 referenceFrame = bareWindow ? untilFirstFrame(bareWindow, clock) : -1;
    bare.reset();
    const qint64 referenceStall = longestStall(2000);

    // The application over the seeded folder: construction, launch, main window.
    clock.restart();
    RootApp root(folders.paths, folders.environment, LaunchSwitches::read({"Tallyhollow"}, folders.environment));
    root.launch();
    root.focus(AppWindowFocusPolicy::Kind::main);
    QQuickWindow* main = qobject_cast<QQuickWindow*>(root.windowFocus().registry().window(AppWindowKey::scene("main")));
    const qint64 firstFrame = main ? untilFirstFrame(main, clock) : -1;
    const qint64 stall = longestStall(int(std::max<qint64>(0, 10'000 - clock.elapsed())));

    std::printf("meetings: %d (encrypted)\n", meetings);
    std::printf("application state built to its first list: %.1f ms; database opened and listed alone %.1f ms; "
                "ratio %.2f (limit 1.5)\n",
                bestState, bestDatabase, bestState / bestDatabase);
    std::printf("first frame of the main window: %lld ms (limit 1000); bare window %lld ms; ratio %.1f\n",
                static_cast<long long>(firstFrame), static_cast<long long>(referenceFrame),
                referenceFrame > 0 ? double(firstFrame) / double(referenceFrame) : 0.0);
    std::printf("longest GUI-thread stall in the first 10 s: %lld ms (limit 50); idle loop %lld ms\n",
                static_cast<long long>(stall), static_cast<long long>(referenceStall));
    const benchlines::Printer bench("app");
    bench.ratio("state_to_first_list", bestState / bestDatabase, "database opened and listed alone", benchlines::atMost(1.5));
    bench.figure("first_frame", double(firstFrame), "ms", benchlines::below(1000), "bare window");
    bench.figure("longest_stall_first_10s", double(stall), "ms", benchlines::atMost(50));
    return firstFrame < 0 ? 1 : 0;
}
