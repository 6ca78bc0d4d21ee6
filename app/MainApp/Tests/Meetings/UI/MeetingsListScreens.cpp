// Pictures of the Meetings section under Xvfb, light and dark: the list beside a meeting's
// document, the summary of a multiple selection, and the move confirmation.
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/app/MainApp/Tests/Meetings/UI/meetingslist_screens <folder>
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "Meetings/Operations/Workspaces.h"
#include "Meetings/Transcript/MeetingTranscriptService.h"
#include "Meetings/UI/MeetingsSectionModel.h"
#include "Ops/OpsDatabase.h"
#include "ScreensPalette.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/UI/ApplicationPalette.h"
#include "UI/ToastCenter.h"
#include "UI/ToastScheduling.h"
#include "Vault/VaultKeyProvider.h"
#include "../../UI/ToastTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <qcoro/qcorotask.h>

#include <iostream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MeetingsPlugin)

namespace {

void settle(QQuickWindow& window)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    window.requestUpdate();
    QTest::qWait(100);
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const ApplicationPaletteFollower paletteFollower;
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    QTemporaryDir data;
    const std::filesystem::path folder = data.path().toStdString();

    MeetingsDatabase::DatabaseKey key {};
    key.fill(0x42);
    auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
    if (!opened) {
        std::cerr << "database: " << opened.error().userMessage() << "\n";
        return 1;
    }
    std::shared_ptr<MeetingsDatabase> db = *opened;
    if (!Workspaces::createWorkspace(*db, "Clients", WorkspaceColor::coral, WorkspaceID {"clients"}, {})
        || !Workspaces::createWorkspace(*db, "Research", WorkspaceColor::teal, WorkspaceID {"research"}, {})) {
        return 1;
    }
    struct Seed {
        const char* slug;
        const char* title;
        std::int64_t daysAgo;
        double seconds;
        bool summary;
        bool transcript;
    };
    const Seed seeds[] = {
        {"weekly-sync", "Weekly sync", 0, 1830, true, true},
        {"design-review", "Design review", 1, 2700, true, true},
        {"client-onboarding", "Client onboarding", 2, 3320, false, true},
        {"retro", "Sprint retro", 4, 2410, true, true},
        {"hiring", "Hiring panel debrief", 6, 1250, false, false},
        {"roadmap", "Roadmap planning", 9, 5400, true, true},
        {"budget", "Budget check-in", 13, 900, true, true},
    };
    const std::int64_t now = 1'765'000'000;
    for (const Seed& seed : seeds) {
        MeetingRow row;
        row.id = std::string(seed.slug) + "-id";
        row.slug = seed.slug;
        row.title = seed.title;
        row.appName = "Video call";
        row.startedAt = jsonenc::Timestamp(std::chrono::seconds(now - seed.daysAgo * 86'400));
        row.createdAt = row.startedAt;
        row.updatedAt = row.startedAt;
        row.durationSeconds = seed.seconds;
        if (seed.summary) {
            row.protocolMD = "# " + std::string(seed.title) + "\n\n## Decisions\n\n- Ship the importer on Friday.\n"
                                                              "- Keep the old export for one release.\n\n## Action items\n\n"
                                                              "- Ann: write the release notes.\n- Ben: check the licence text.\n";
        }
        if (seed.transcript) {
            row.transcriptMD = "[00:00] Ann: Let's start.\n[00:40] Ben: The importer is ready.\n";
        }
        if (!db->upsert(row, {}, {}, {}, {}, {}, std::nullopt)) {
            return 1;
        }
    }
    auto reviewed = db->queue().withConnection([](Connection& connection) {
        return connection.execute("INSERT INTO speaker_review_record (meeting_id, label, source_track, confirmed_name, "
                                  "samples_json, created_at, workspace_id) VALUES ('retro-id', 'S1', 'mix', 'Ann', "
                                  "'[]', '2026-01-01 00:00:00.000', 'personal')");
    });
    if (!reviewed) {
        return 1;
    }

    NotificationBus bus;
    auto ops = OpsDatabase::openInMemory().value();
    MeetingsStore::Providers providers {
        .outputDir = [folder] { return folder / "store"; },
        .activeStages = [] { return std::map<std::string, MeetingLiveState> {{"client-onboarding", {MeetingStage::speakers}}}; },
        .depth = [] { return ProcessingDepth::protocolFull; },
        .workspace = [] { return WorkspaceID::personal(); },
        .regeneratingSlugs = [] { return std::set<std::string> {}; },
    };
    MeetingsStore store(db, providers, ops, MeetingPurge::removeFile, MeetingPurge::purge, bus);
    QCoro::waitFor(store.refresh());
    WorkspacesStore workspaces(db);
    if (!QTest::qWaitFor([&] { return workspaces.workspaces().size() == 3; }, 5000)) {
        return 1;
    }
    MeetingMoveService moves(db, [] { return std::set<std::string> {}; }, &bus);
    MeetingTranscriptService transcripts(db, &bus);
    ToastCenter toasts(std::make_shared<HeldScheduler>(), std::make_shared<SilentAnnouncer>());

    MeetingsSectionServices services;
    services.store = &store;
    services.workspaces = &workspaces;
    services.exportDir = [folder] { return folder / "exports"; };
    services.home = folder;
    services.keys = std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate());
    services.moveService = &moves;
    services.recognitionActive = [] { return true; };
    services.toasts = &toasts;
    services.addFromFile = [] {};
    services.document.db = db;
    services.document.transcriptService = &transcripts;
    services.document.notifications = &bus;
    services.document.storeDir = folder / "store";
    MeetingsSectionModel section(std::move(services));

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Meetings\nimport Tallyhollow.UI\n"
                      "ApplicationWindow { id: win; width: 1200; height: 760; visible: true\n"
                      "  required property MeetingsSectionModel section\n"
                      "  UndoManager { id: undo }\n"
                      "  MeetingsSection { anchors.fill: parent; section: win.section; undoManager: undo }\n"
                      "  ToastHostView { anchors.fill: parent; center: win.section.toasts; undoManager: undo }\n"
                      "}\n",
                      QUrl(QStringLiteral("file:///meetings-list-screens.qml")));
    std::unique_ptr<QObject> created(component.createWithInitialProperties({{"section", QVariant::fromValue(&section)}}));
    auto* window = qobject_cast<QQuickWindow*>(created.get());
    if (!window) {
        std::cerr << component.errorString().toStdString() << "\n";
        return 1;
    }
    if (!QTest::qWaitForWindowExposed(window)) {
        return 1;
    }
    const auto shoot = [&](const QString& name) {
        settle(*window);
        window->grabWindow().save(out + "/" + name + ".png");
        std::cout << (out + "/" + name + ".png").toStdString() << "\n";
    };
    const auto shootAll = [&](const QString& suffix) {
        section.showMeeting(QStringLiteral("weekly-sync"));
        shoot("meetings-list-document-" + suffix);
        section.setSelection({"design-review", "retro", "roadmap"});
        shoot("meetings-multi-selection-" + suffix);
        QCoro::waitFor(section.requestMove({"retro"}, WorkspaceID {"clients"}));
        shoot("meetings-move-sheet-" + suffix);
        section.cancelMove();
        // Back to the document, so the dark pictures recolour the same views.
        section.showMeeting(QStringLiteral("weekly-sync"));
        settle(*window);
    };
    shootAll(QStringLiteral("light"));

    const QPalette dark = darkScreensPalette();
    QGuiApplication::setPalette(dark);
    shootAll(QStringLiteral("dark"));
    return 0;
}
