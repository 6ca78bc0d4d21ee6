// The storage tab tried as a new user would, in the real application state: a fresh data
// folder, one meeting whose recording the app wrote, the Settings window on Storage, the
// meeting's audio deleted from the Recordings sheet. Saves pictures and says what it saw.
//   scripts/with-test-services xvfb-run -a -s "-screen 0 1600x1000x24" build/app/MainApp/Tests/App/storage_trial <folder>
#include "App/AppState.h"
#include "App/LaunchSwitches.h"
#include "App/RootApp.h"
#include "App/SceneHost.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsNavigator.h"
#include "Storage/UI/StoragePaneModel.h"

#include "AppTestHome.h"

#include <QApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: storage_trial <folder>\n";
        return 2;
    }
    const QString pictures = QString::fromLocal8Bit(argv[1]);
    AppTestHome home;
    const Environment environment = home.environment({{"XDG_STATE_HOME", (home / "state").string()},
                                                      {"XDG_CACHE_HOME", (home / "cache").string()}});
    RootApp root(home.paths(), environment, LaunchSwitches::read({"Tallyhollow"}, environment));
    AppState& app = root.appState();
    (void)app.settings().grantRecordingResponsibility(
        std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()), QStringLiteral("1.0"));
    root.launch();

    // One finished meeting with a 2 MB recording in the store folder.
    const auto store = app.settings().storeDir();
    const auto recording = store / "recordings" / "trial_mix.wav";
    std::filesystem::create_directories(recording.parent_path());
    std::ofstream(recording, std::ios::binary) << std::string(2'000'000, 'a');
    MeetingRow meeting;
    meeting.id = "8F14E45F-CEEA-467F-A1B0-6D3C0E7E2A11";
    meeting.slug = "weekly-sync";
    meeting.title = "Weekly sync";
    meeting.transcriptMD = "Hello";
    meeting.startedAt = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) - std::chrono::hours(2);
    meeting.createdAt = meeting.startedAt;
    meeting.updatedAt = meeting.startedAt;
    meeting.completedAt = meeting.startedAt + std::chrono::hours(1);
    ArtifactRow mix {.meetingID = meeting.id, .kind = ArtifactKind::mix, .relPath = "recordings/trial_mix.wav"};
    if (!app.meetingsDB()->upsert(meeting, {mix}, {}, {}, {}, {}, std::nullopt)) {
        std::cerr << "could not write the meeting\n";
        return 1;
    }

    auto opened = root.scenes().openScene(QStringLiteral("settings"));
    if (!opened) {
        std::cerr << "no Settings window\n";
        return 1;
    }
    QQuickWindow* window = *opened;
    app.settingsNavigator().open(SettingsDestination {SettingsTab::storage, std::nullopt});
    StoragePaneModel* pane = nullptr;
    (void)QTest::qWaitFor([&] {
        auto* slot = window->findChild<QQuickItem*>(QStringLiteral("storagePane"));
        QObject* view = slot ? slot->property("item").value<QObject*>() : nullptr;
        pane = view ? qobject_cast<StoragePaneModel*>(view->property("model").value<QObject*>()) : nullptr;
        return pane != nullptr;
    }, 10'000);
    if (!pane) {
        std::cerr << "the storage tab shows no pane\n";
        return 1;
    }
    (void)QTest::qWaitFor([&] { return !pane->isMeasuring() && pane->summary().contains(QStringLiteral("used")); }, 20'000);
    QTest::qWait(300);
    window->grabWindow().save(pictures + "/app-storage-tab.png");
    std::cout << "summary: " << pane->summary().toStdString() << "\n";

    pane->open(QStringLiteral("recordings"));
    (void)QTest::qWaitFor([&] { return pane->detailOpen(); }, 10'000);
    std::cout << "recordings listed: " << pane->detailRows().size() << "\n";
    pane->select(QString::fromStdString(meeting.id), false);
    QTest::qWait(300);
    window->grabWindow().save(pictures + "/app-storage-recordings.png");
    pane->removeSelected();
    (void)QTest::qWaitFor([&] { return !std::filesystem::exists(recording) && !pane->isMeasuring(); }, 20'000);
    QTest::qWait(500);
    window->grabWindow().save(pictures + "/app-storage-after-delete.png");
    const auto artifacts = app.meetingsDB()->artifacts(meeting.id);
    const auto kept = app.meetingsDB()->meetingBySlug(meeting.slug);
    std::cout << "recording on disk after the deletion: " << std::filesystem::exists(recording) << "\n"
              << "audio rows left: " << (artifacts ? artifacts->size() : 99) << "\n"
              << "meeting kept: " << (kept && *kept ? 1 : 0) << "\n"
              << "summary after: " << pane->summary().toStdString() << "\n";
    return 0;
}
