// Pictures of the main window for review: mainwindow_screens <folder>. Seeds a data folder in a
// temporary home, opens the named screens and saves light and dark PNGs. Run under xvfb-run.
#include "App/AppState.h"
#include "App/LaunchSwitches.h"
#include "App/RootApp.h"
#include "App/SceneHost.h"
#include "MainWindow/UI/AddMeetingSheetModel.h"
#include "MainWindow/UI/MainWindowModel.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Operations/Workspaces.h"
#include "Meetings/UI/MeetingsSectionModel.h"
#include "ScreensPalette.h"
#include "Support/AppPaths.h"

#include "Support/UI/ApplicationPalette.h"
#include "TemporaryFolder.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_DetectionPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_VaultPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MeetingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MainWindowPlugin)

namespace {

void writeWav(const std::filesystem::path& path, std::uint32_t seconds)
{
    const std::uint32_t rate = 8000, dataBytes = rate * 2 * seconds;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out << "RIFF";
    u32(36 + dataBytes);
    out << "WAVEfmt ";
    u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
    out << "data";
    u32(dataBytes);
    out << std::string(dataBytes, '\0');
}

void settle(int ms = 300)
{
    QTest::qWait(ms);
}

bool save(QQuickWindow* window, const QString& folder, const QString& name)
{
    settle();
    const bool saved = window->grabWindow().save(folder + "/" + name + ".png");
    std::cout << (saved ? "saved " : "FAILED ") << name.toStdString() << '\n';
    return saved;
}

void useDarkPalette()
{
    const QPalette dark = darkScreensPalette();
    QGuiApplication::setPalette(dark);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const ApplicationPaletteFollower paletteFollower;
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);

    TemporaryFolder home;
    Environment environment {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home / "config").string()}};
    // TALLYHOLLOW_DEBUG_UPDATE_STATE=available shows the sidebar's update banner in the pictures.
    if (const char* update = std::getenv("TALLYHOLLOW_DEBUG_UPDATE_STATE")) {
        environment.emplace("TALLYHOLLOW_DEBUG_UPDATE_STATE", update);
    }
    const AppPaths paths = AppPaths::resolve({{AppPaths::dataDirVariable, (home / "data").string()}},
                                             PlatformFolders::fromSystem({{"HOME", home.path().string()}}));
    const auto media = home / "Recordings";
    std::filesystem::create_directories(media);
    std::vector<std::filesystem::path> files = {media / "Design review.wav", media / "Weekly planning.wav",
                                                media / "Customer call_mix.wav", media / "Customer call_mic.wav",
                                                media / "Customer call_app.wav"};
    std::uint32_t seconds = 3;
    for (const auto& file : files) writeWav(file, seconds++);
    QList<QUrl> urls;
    for (const auto& file : files) urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
    std::ofstream(media / "notes.txt") << "not media";

    RootApp root(paths, environment, LaunchSwitches::read({"Tallyhollow"}, environment));
    root.launch();
    root.focus(AppWindowFocusPolicy::Kind::main);  // the setup guide is still due
    AppState& app = root.appState();
    // The store loads its list once at start; wait for it so the new workspaces stay listed.
    (void)QTest::qWaitFor([&app] { return !app.workspaces().workspaces().empty(); }, 5'000);
    (void)app.createWorkspace("Client Work", WorkspaceColor::teal);
    (void)app.createWorkspace("Research", WorkspaceColor::purple);
    app.switchWorkspace(WorkspaceID::personal());
    // A few meetings for the Meetings section, newest first.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count();
    const struct {
        const char* slug;
        const char* title;
        std::int64_t daysAgo;
    } seeds[] = {{"weekly-sync", "Weekly sync", 0}, {"design-review", "Design review", 1}, {"retro", "Sprint retro", 3}};
    for (const auto& seed : seeds) {
        MeetingRow row;
        row.id = std::string(seed.slug) + "-id";
        row.slug = seed.slug;
        row.title = seed.title;
        row.appName = "Video call";
        row.startedAt = jsonenc::Timestamp(std::chrono::seconds(now - seed.daysAgo * 86'400));
        row.createdAt = row.startedAt;
        row.updatedAt = row.startedAt;
        row.completedAt = row.startedAt;
        row.durationSeconds = 1830;
        row.protocolMD = "# " + std::string(seed.title) +
                         "\n\n## Decisions\n\n- Ship the importer on Friday.\n\n## Action items\n\n"
                         "- [ ] Ann: write the release notes.\n- [x] Ben: check the licence text.\n";
        row.transcriptMD = "[00:00] Ann: Let's start with the importer.\n[00:40] Ben: It is ready for Friday.\n";
        if (!app.meetingsDB() || !app.meetingsDB()->upsert(row, {}, {}, {}, {}, {}, std::nullopt)) {
            std::cerr << "seeding the meetings failed\n";
            return 1;
        }
    }
    app.meetings().refresh();

    QQuickWindow* window = root.scenes().openWindow(QStringLiteral("main"));
    if (!window || !QTest::qWaitForWindowExposed(window)) {
        std::cerr << "the main window did not open\n";
        return 1;
    }
    auto* model = window->property("model").value<MainWindowModel*>();
    window->resize(1200, 820);  // tall enough for the whole Add Meeting sheet

    bool ok = true;
    for (const QString& look : {QStringLiteral("light"), QStringLiteral("dark")}) {
        if (look == QStringLiteral("dark")) useDarkPalette();
        model->selectSection(QStringLiteral("home"));
        ok &= save(window, out, "main-window-" + look);
        model->selectSection(QStringLiteral("meetings"));
        settle();
        app.meetingsSection().showMeeting(QStringLiteral("design-review"));
        settle(700);
        ok &= save(window, out, "main-window-meetings-" + look);
        model->selectSection(QStringLiteral("home"));

        model->hoverDrop(urls.mid(0, 2));
        ok &= save(window, out, "drop-overlay-accept-" + look);
        model->hoverDrop({urls.front(), QUrl::fromLocalFile(QString::fromStdString((media / "notes.txt").string()))});
        ok &= save(window, out, "drop-overlay-refuse-" + look);
        model->exitDrop();

        model->performDrop(urls);
        AddMeetingSheetModel* sheet = model->addSheet();
        if (sheet) {
            (void)QTest::qWaitFor([sheet] { return !sheet->probing(); }, 5'000);
            ok &= save(window, out, "add-sheet-" + look);
            sheet->cancel();
        }
        model->requestAddMeeting();
        ok &= save(window, out, "add-sheet-empty-" + look);
        if (model->addSheet()) model->addSheet()->cancel();

        // Kept open across the palette change: like the main window, they follow it.
        auto shortcuts = root.scenes().openScene(QStringLiteral("shortcuts"));
        if (shortcuts && QTest::qWaitForWindowExposed(*shortcuts)) ok &= save(*shortcuts, out, "shortcuts-window-" + look);
        auto notices = root.scenes().openScene(QStringLiteral("third-party-licenses"));
        if (notices && QTest::qWaitForWindowExposed(*notices)) ok &= save(*notices, out, "third-party-licenses-" + look);
        window->requestActivate();
        settle();
    }
    return ok ? 0 : 1;
}
