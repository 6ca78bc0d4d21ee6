// Screenshots of the transcript tab, the find bar, the rename popover and the correction sheet
// over a seeded meeting, light and dark: transcript_screens <output folder>. Run under xvfb-run.
#include "Meetings/Detail/MeetingDetailContent.h"
#include "Meetings/Transcript/MeetingTranscriptService.h"
#include "Meetings/UI/CorrectionSheetModel.h"
#include "Meetings/UI/FindBarModel.h"
#include "Meetings/UI/SpeakerRenameModel.h"
#include "Meetings/UI/TranscriptEditActions.h"
#include "Meetings/UI/TranscriptSpeech.h"
#include "Meetings/UI/TranscriptTabModel.h"

#include "ScreensPalette.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/UI/ApplicationPalette.h"
#include "Support/UndoManager.h"
#include "TemporaryFolder.h"
#include "ToastTestSupport.h"
#include "UI/ToastCenter.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <iostream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MeetingsPlugin)

namespace {

QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

QPalette darkPalette()
{
    return darkScreensPalette();
}

void settle()
{
    QTest::qWait(250);
}

bool save(QQuickWindow& window, const std::filesystem::path& folder, const std::string& name)
{
    settle();
    const auto path = folder / (name + ".png");
    if (!window.grabWindow().save(QString::fromStdString(path.string()))) {
        std::cerr << "could not write " << path << "\n";
        return false;
    }
    std::cout << path.string() << "\n";
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const ApplicationPaletteFollower paletteFollower;
    if (argc < 2) {
        std::cerr << "usage: transcript_screens <output folder>\n";
        return 2;
    }
    const std::filesystem::path out(argv[1]);
    std::filesystem::create_directories(out);

    TemporaryFolder folder;
    MeetingsDatabase::DatabaseKey key {};
    key.fill(0x2c);
    auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
    if (!opened) {
        std::cerr << "database: " << opened.error() << "\n";
        return 1;
    }
    std::shared_ptr<MeetingsDatabase> database = *opened;
    MeetingRow row;
    row.id = "M1";
    row.slug = "m1";
    row.title = "Release planning";
    row.transcriptMD = "stored as turns";
    const std::vector<TranscriptTurnRow> turns {
        {"M1", 0, 0, "Speaker 1", "Morning all. Let's go through the cube nets rollout before Friday.",
         "Morning all. Let's go through the cube nets rollout before Friday."},
        {"M1", 1, 7.5, "Speaker 1", "The staging cluster is ready and the dashboards look fine.",
         "The staging cluster is ready and the dashboards look fine."},
        {"M1", 2, 15, "Bo", "I still want a rollback plan for the cube nets upgrade, written down this time.",
         "I still want a rollback plan for the cube nets upgrade, written down this time."},
        {"M1", 3, 31, "Chandra", "Agreed. I'll draft it today and share it on Thursday morning.",
         "Agreed. I'll draft it today and share it on Thursday morning."},
        {"M1", 4, 44, "Speaker 1", "Great. Then the rollout stays on Friday unless the plan finds a blocker.",
         "Great. Then the rollout stays on Friday unless the plan finds a blocker."},
    };
    if (!database->upsert(row, {}, turns, {}, {}, {}, std::nullopt)) {
        return 1;
    }
    NotificationBus bus;
    MeetingTranscriptService service(database, &bus);
    ToastCenter toasts(std::make_shared<ManualScheduler>(), std::make_shared<RecordingAnnouncer>());
    TranscriptEditActions actions(&service, "m1", &toasts);
    UndoManager undo;
    // One stored correction, so the first turn shows an underline.
    const auto corrected = QCoro::waitFor(service.apply(
        {"m1", 0, "cube nets", {34, 43}, "Kubernetes", false, false}, nullptr));
    if (!corrected) {
        std::cerr << "correction: " << corrected.error().errorDescription().toStdString() << "\n";
        return 1;
    }
    const auto content = MeetingDetailContent::from(MeetingDetailContent::loadData("m1", *database));
    if (!content) {
        return 1;
    }

    for (const bool dark : {false, true}) {
        QGuiApplication::setPalette(dark ? darkPalette() : QPalette());
        const std::string suffix = dark ? "-dark" : "-light";
        MeetingDocumentFindModel find;
        find.replaceDocument(std::nullopt, content->turns, {});
        find.setCorrectionAvailable(true);
        find.setScope(MeetingDocumentFindScope::transcript);
        FindBarModel bar(find);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQuick
import QtQuick.Controls
import Tallyhollow.UI
import Tallyhollow.Meetings
ApplicationWindow {
    id: win
    width: 720; height: 520; visible: true
    color: Theme.system.window
    required property FindBarModel findModel
    required property TranscriptEditActions editActions
    required property UndoManager undo
    property var highlighted: 16
    FindBar { id: bar; model: win.findModel; visible: win.findModel.isPresented; width: parent.width }
    TranscriptTab {
        objectName: "tab"
        anchors { top: bar.visible ? bar.bottom : parent.top; left: parent.left; right: parent.right; bottom: parent.bottom; margins: 12 }
        findModel: win.findModel; actions: win.editActions; undoManager: win.undo; highlightedSeconds: win.highlighted; canSeek: true
        unnamedSpeakers: "Speakers have no names"
    }
})",
                          QUrl(QStringLiteral("file:///transcript-screens.qml")));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
            {{"findModel", QVariant::fromValue(&bar)},
             {"editActions", QVariant::fromValue(&actions)},
             {"undo", QVariant::fromValue(&undo)}})));
        if (!window) {
            std::cerr << component.errorString().toStdString() << "\n";
            return 1;
        }
        auto* tab = window->findChild<TranscriptTabModel*>();
        tab->setContent(*content, "m1");
        if (!QTest::qWaitForWindowExposed(window.get())) {
            std::cerr << "the window was never shown\n";
            return 1;
        }

        bool ok = save(*window, out, "transcript" + suffix);

        // A turn's context menu over a selection; Start Speaking is there when the desktop's
        // speech service answers.
        auto* speech = window->findChild<TranscriptSpeech*>();
        (void)QTest::qWaitFor([&] { return speech && speech->hasAnswered(); }, 20000);
        std::cout << "speech engine: " << (speech && speech->available() ? "available" : "none") << "\n";
        QQuickItem* turnText = findItem(window->contentItem(), "meetings-turn-text-1");
        QObject* menu = turnText ? turnText->parentItem()->findChild<QObject*>("meetings-turn-menu") : nullptr;
        if (!menu) {
            std::cerr << "no turn menu\n";
            return 1;
        }
        QMetaObject::invokeMethod(turnText, "select", Q_ARG(int, 4), Q_ARG(int, 19));
        menu->setProperty("x", 60);
        menu->setProperty("y", 24);
        QMetaObject::invokeMethod(menu, "open");
        ok = ok && save(*window, out, "turn-menu" + suffix);
        QMetaObject::invokeMethod(menu, "close");
        QMetaObject::invokeMethod(turnText, "deselect");
        bar.present();
        bar.setQuery("rollout");
        bar.next();
        ok = ok && save(*window, out, "find-wide" + suffix);
        window->setWidth(420);
        ok = ok && save(*window, out, "find-narrow" + suffix);
        window->setWidth(720);
        bar.setQuery("cube nets");
        bar.setCorrecting(true);
        bar.setCorrectForm("Kubernetes");
        ok = ok && save(*window, out, "find-correcting" + suffix);
        bar.close();

        // Row delegates hang in the item tree, not below the window's objects.
        QQuickItem* header = findItem(window->contentItem(), "meetings-speaker-header-2");
        auto* rename = header ? header->parentItem()->parentItem()->findChild<SpeakerRenameModel*>() : nullptr;
        if (!rename) {
            std::cerr << "no speaker header\n";
            return 1;
        }
        rename->open();
        rename->setDraft("Ann");
        // A second rename of the same label fails while the first one runs: the popover shows why.
        auto blocking = service.renameSpeaker("m1", "Bo", "Bob", nullptr);
        rename->rename();
        if (!QTest::qWaitFor([&] { return !rename->isRenaming(); }, 3000)) {
            std::cerr << "the rename never finished\n";
            return 1;
        }
        QCoro::waitFor(blocking);
        ok = ok && save(*window, out, "rename-popover" + suffix);
        rename->cancel();

        auto* sheet = window->findChild<CorrectionSheetModel*>();
        sheet->open(tab->selection(2, 37, 46));
        sheet->coordinator()->setText("Kubernetes");
        ok = ok && save(*window, out, "correction-sheet" + suffix);
        sheet->cancel();
        if (!ok) {
            return 1;
        }
    }
    return 0;
}
