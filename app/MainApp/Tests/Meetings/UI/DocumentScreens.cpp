// Pictures of the meeting document and window over a seeded data folder, for looking at:
//   xvfb-run -a document_screens <folder>
// Built with the tests, not run by them.
#include "FakeSpeakerRepair.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "Meetings/UI/MeetingAudioPlayer.h"
#include "Meetings/UI/MeetingDetailModel.h"
#include "Meetings/UI/MeetingDocumentController.h"
#include "Meetings/UI/MeetingWindowController.h"
#include "Ops/OpsDatabase.h"
#include "ScreensPalette.h"
#include "Support/UI/ApplicationPalette.h"
#include "Support/UndoManager.h"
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
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <iostream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MeetingsPlugin)

namespace {

const char* summary = R"(# Weekly sync

## Decisions

- Ship the **importer** on Friday [0:40]
- Keep the *old* exporter one more release
  - unless support objects

## Action items

- [x] Draft the release notes
- [ ] Ask legal about the licence text [1:20]

> We said this last week too.

```
make release VERSION=2.4
```

| Owner | Task | Due |
|:------|:-----|----:|
| Ann | Importer | Fri |
| Ben | Notes | Thu |

---

Next meeting: same time. See https://example.org/roadmap
)";

void settle(QQuickWindow& window)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 400) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    window.requestUpdate();
    QTest::qWait(100);
}

TranscriptTurnRow turn(std::int64_t idx, double start, std::string text)
{
    return {"M1", idx, start, idx % 2 ? "Ben" : "Ann", text, text};
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const ApplicationPaletteFollower paletteFollower;
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    QTemporaryDir data;

    MeetingsDatabase::DatabaseKey key {};
    key.fill(0x42);
    auto opened = MeetingsDatabase::open(std::filesystem::path(data.path().toStdString()) / "meetings.sqlite", &key);
    if (!opened) {
        std::cerr << "database: " << opened.error().userMessage() << "\n";
        return 1;
    }
    std::shared_ptr<MeetingsDatabase> db = *opened;
    MeetingRow row;
    row.id = "M1";
    row.slug = "weekly-sync";
    row.title = "Weekly sync";
    row.protocolMD = summary;
    row.transcriptMD = "[00:00] Ann: Let's start.\n[00:40] Ben: The importer is ready.\n[01:20] Ann: Licence text.\n";
    const std::vector turns {turn(0, 0, "Let's start."), turn(1, 40, "The importer is ready."), turn(2, 80, "Licence text.")};
    if (!db->upsert(row, {}, turns, {}, {}, {}, std::nullopt)) {
        return 1;
    }

    NotificationBus bus;
    MeetingTranscriptService service(db, &bus);
    ToastCenter toasts(std::make_shared<HeldScheduler>(), std::make_shared<SilentAnnouncer>());
    MeetingDetailModel model;
    MeetingAudioPlayer player(std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate()));
    MeetingDocumentServices services;
    services.db = db;
    services.transcriptService = &service;
    services.notifications = &bus;
    services.toasts = &toasts;
    services.storeDir = data.path().toStdString();
    // A review under way, with a recording moved to a destination.
    auto repair = std::make_shared<FakeSpeakerRepair>();
    SpeakerRepairPhase review {SpeakerRepairPhase::Kind::review};
    review.speakers = {{"Speaker 1", "Ann", 754}, {"Speaker 2", "Ben", 512}, {"Speaker 3", "", 61}};
    repair->phases["weekly-sync"] = review;
    repair->audio["weekly-sync"] = {"Stored in Archive NAS. Download it to play the samples.",
                                    SpeakerReviewAudioNotice::Action::download};
    services.speakerRepair = repair;
    bool keepsVoices = false;
    services.profilesActive = [&keepsVoices] { return keepsVoices; };
    MeetingDocumentController document(model, player, services);

    MeetingRecord record;
    record.slug = "weekly-sync";
    record.title = "Weekly sync";
    record.workspaceID = WorkspaceID::personal();
    record.startedAt = jsonenc::Timestamp(std::chrono::seconds(1'765'000'000));
    record.durationSeconds = 1830;
    record.hasTranscript = true;
    record.hasProtocol = true;
    record.hasAudio = true;
    record.mixURL = std::filesystem::path(data.path().toStdString()) / "mix.wav";
    record.protocolTemplateID = "standup";
    record.protocolTemplateAppliedID = "general";
    record.ladder.steps = {{MeetingStage::recording, MeetingStageStatus::done()},
                           {MeetingStage::transcript, MeetingStageStatus::done()},
                           {MeetingStage::speakers, MeetingStageStatus::done(), true},
                           {MeetingStage::protocolDoc, MeetingStageStatus::stale()}};
    document.setRecord(record);

    // A meeting with a transcript whose summary could not be written: the placeholder and its plate.
    MeetingRow pendingRow;
    pendingRow.id = "M2";
    pendingRow.slug = "design-review";
    pendingRow.title = "Design review";
    pendingRow.transcriptMD = "[00:00] Ann: Design first.\n";
    if (!db->upsert(pendingRow, {}, {{"M2", 0, 0, "Ann", "Design first.", "Design first."}}, {}, {}, {}, std::nullopt)) {
        return 1;
    }
    MeetingRecord pending = record;
    pending.slug = "design-review";
    pending.title = "Design review";
    pending.hasProtocol = false;
    pending.mixURL.reset();
    pending.hasAudio = false;
    pending.ladder.steps = {{MeetingStage::recording, MeetingStageStatus::done()},
                            {MeetingStage::transcript, MeetingStageStatus::done()},
                            {MeetingStage::speakers, MeetingStageStatus::done(), true},
                            {MeetingStage::protocolDoc, MeetingStageStatus::failed(MeetingStageFailure::interrupted)}};
    service.startProtocolRegeneration("design-review");  // no summary provider here: "not configured"

    // A recording that could not be transcribed: the model server was out of reach.
    MeetingRow modellessRow;
    modellessRow.id = "M3";
    modellessRow.slug = "planning-call";
    modellessRow.title = "Planning call";
    if (!db->upsert(modellessRow, {}, {}, {}, {}, {}, std::nullopt)) {
        return 1;
    }
    MeetingRecord modelless = pending;
    modelless.slug = "planning-call";
    modelless.title = "Planning call";
    modelless.hasAudio = true;
    modelless.ladder.steps = {{MeetingStage::recording, MeetingStageStatus::done()},
                              {MeetingStage::transcript, MeetingStageStatus::failed(MeetingStageFailure::modelServerUnreachable)},
                              {MeetingStage::speakers, MeetingStageStatus::waiting()},
                              {MeetingStage::protocolDoc, MeetingStageStatus::waiting()}};

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Meetings\nimport Tallyhollow.UI\n"
                      "ApplicationWindow { id: win; width: 680; height: 720; visible: true\n"
                      "  required property MeetingDocumentController document\n"
                      "  UndoManager { id: undo }\n"
                      "  MeetingDocumentView { anchors.fill: parent; document: win.document; undoManager: undo }\n"
                      "}\n",
                      QUrl(QStringLiteral("file:///document-screens.qml")));
    std::unique_ptr<QObject> created(component.createWithInitialProperties({{"document", QVariant::fromValue(&document)}}));
    auto* window = qobject_cast<QQuickWindow*>(created.get());
    if (!window) {
        std::cerr << component.errorString().toStdString() << "\n";
        return 1;
    }
    if (!QTest::qWaitForWindowExposed(window)) {
        return 1;
    }
    const auto shoot = [&](QQuickWindow& shown, const QString& name) {
        settle(shown);
        shown.grabWindow().save(out + "/" + name + ".png");
        std::cout << (out + "/" + name + ".png").toStdString() << "\n";
    };
    const auto show = [&](const MeetingRecord& meeting) {
        document.setRecord(meeting);
        QElapsedTimer wait;
        wait.start();
        while (!document.isLoaded() && wait.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    };

    // The meeting window over a scanned list that holds the meeting.
    auto ops = OpsDatabase::openInMemory();
    if (!ops) {
        return 1;
    }
    MeetingsStore::Providers providers {
        .outputDir = [&data] { return std::filesystem::path(data.path().toStdString()); },
        .activeStages = [] { return std::map<std::string, MeetingLiveState> {}; },
        .depth = [] { return ProcessingDepth::protocolFull; },
        .workspace = [] { return WorkspaceID::personal(); },
        .regeneratingSlugs = [] { return std::set<std::string> {}; },
    };
    MeetingsStore store(db, providers, *ops, [](const std::filesystem::path&) -> std::expected<void, std::error_code> { return {}; },
                        MeetingPurge::purge, bus);
    QCoro::waitFor(store.refresh());
    MeetingWindowServices windowServices;
    windowServices.store = &store;
    windowServices.keys = std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate());
    windowServices.toastScheduler = std::make_shared<HeldScheduler>();
    windowServices.toastAnnouncer = std::make_shared<SilentAnnouncer>();
    windowServices.document = services;
    MeetingWindowController meetingWindow(QStringLiteral("weekly-sync"), windowServices);
    QQmlComponent windowComponent(&engine);
    windowComponent.setData("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Meetings\nimport Tallyhollow.UI\n"
                            "ApplicationWindow { id: win; width: 680; height: 720; visible: false\n"
                            "  required property MeetingWindowController controller\n"
                            "  title: controller.windowTitle\n"
                            "  UndoManager { id: undo }\n"
                            "  MeetingWindowView { anchors.fill: parent; controller: win.controller; undoManager: undo }\n"
                            "}\n",
                            QUrl(QStringLiteral("file:///window-screens.qml")));
    std::unique_ptr<QObject> windowObject(
        windowComponent.createWithInitialProperties({{"controller", QVariant::fromValue(&meetingWindow)}}));
    auto* meetingQuick = qobject_cast<QQuickWindow*>(windowObject.get());
    if (!meetingQuick) {
        std::cerr << windowComponent.errorString().toStdString() << "\n";
        return 1;
    }
    meetingWindow.appeared();

    const QPalette dark = darkScreensPalette();
    for (const QString& theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        QGuiApplication::setPalette(theme == QLatin1String("dark") ? dark : QPalette());
        FindBarModel& find = *document.findBar();

        show(record);
        document.pickTab(0);
        shoot(*window, "document-summary-" + theme);
        find.present();
        find.setQuery(QStringLiteral("the"));
        find.next();
        shoot(*window, "document-summary-find-" + theme);
        document.pickTab(1);
        find.present();
        find.setQuery(QStringLiteral("importer"));
        shoot(*window, "document-transcript-find-" + theme);
        find.close();
        document.setStripExpanded(true);
        shoot(*window, "document-strip-unfolded-" + theme);

        document.setShowsSpeakerReview(true);
        shoot(*window, "speaker-review-" + theme);
        document.setShowsSpeakerReview(false);
        keepsVoices = true;
        document.setShowsSpeakerReview(true);
        shoot(*window, "speaker-review-voices-kept-" + theme);
        document.setShowsSpeakerReview(false);
        keepsVoices = false;

        show(pending);
        document.pickTab(0);
        document.setStripExpanded(false);
        shoot(*window, "document-placeholder-plate-" + theme);

        show(modelless);
        document.pickTab(1);
        document.setStripExpanded(true);
        shoot(*window, "document-model-failure-" + theme);
        document.setStripExpanded(false);

        meetingQuick->show();
        (void)QTest::qWaitForWindowExposed(meetingQuick);
        shoot(*meetingQuick, "meeting-window-" + theme);
        meetingQuick->hide();
    }
    return 0;
}
