#include "Meetings/Detail/MeetingDetailContent.h"
#include "Meetings/Transcript/MeetingTranscriptService.h"
#include "Meetings/UI/CorrectionSheetModel.h"
#include "Meetings/UI/FindBarModel.h"
#include "Meetings/UI/SpeakerRenameModel.h"
#include "Meetings/UI/TranscriptEditActions.h"
#include "Meetings/UI/TranscriptSpeech.h"
#include "Meetings/UI/TranscriptTabModel.h"
#include "Meetings/UI/TranscriptTurnTextDecorator.h"

#include "Support/Platform/NotificationBus.h"
#include "Support/UndoManager.h"
#include "TemporaryFolder.h"
#include "ToastTestSupport.h"
#include "UI/ToastCenter.h"
#include "EventLoopWait.h"

#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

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

// One meeting on an encrypted database, its transcript service and a window's toasts and undo.
class TranscriptMeeting : public ::testing::Test {
protected:
    void SetUp() override
    {
        MeetingsDatabase::DatabaseKey key {};
        key.fill(0x2b);
        auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
        ASSERT_TRUE(opened) << opened.error();
        database = *opened;
        MeetingRow row;
        row.id = "M1";
        row.slug = "m1";
        row.title = "Sync";
        row.transcriptMD = "stored as turns";
        const std::vector<TranscriptTurnRow> turns {
            {"M1", 0, 0, "Speaker 1", "we ship on friday", "we ship on friday"},
            {"M1", 1, 4, "Bo", "friday works \xF0\x9F\x98\x80 for me", "friday works \xF0\x9F\x98\x80 for me"},
            {"M1", 2, 9, "Speaker 1", "then friday it is", "then friday it is"}};
        ASSERT_TRUE(database->upsert(row, {}, turns, {}, {}, {}, std::nullopt));
        service = std::make_unique<MeetingTranscriptService>(database, &bus);
        toasts = std::make_unique<ToastCenter>(std::make_shared<ManualScheduler>(),
                                               std::make_shared<RecordingAnnouncer>());
        toasts->hostDidAppear(&toastHost, &undo);
        actions = std::make_unique<TranscriptEditActions>(service.get(), "m1", toasts.get());
    }
    MeetingDetailContent content() const
    {
        auto loaded = MeetingDetailContent::from(MeetingDetailContent::loadData("m1", *database));
        return loaded.value_or(MeetingDetailContent {});
    }
    std::vector<std::string> stored(std::string MeetingDetailContent::Turn::* field) const
    {
        std::vector<std::string> out;
        for (const auto& turn : content().turns) {
            out.push_back(turn.*field);
        }
        return out;
    }

    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> database;
    NotificationBus bus;
    std::unique_ptr<MeetingTranscriptService> service;
    std::unique_ptr<ToastCenter> toasts;
    std::unique_ptr<TranscriptEditActions> actions;
    UndoManager undo;
    QObject toastHost;
};

// The views in one window, as a meeting document lays them out: Edit ▸ Find, the bar, the tab.
class TranscriptWindow : public TranscriptMeeting {
protected:
    void SetUp() override
    {
        TranscriptMeeting::SetUp();
        // A socket nobody serves, and not the default one, so no speech service is spawned either.
        if (speechAddress.isEmpty()) {
            speechAddress = QStringLiteral("unix_socket:%1").arg(QString::fromStdString((folder / "no-speech.sock").string()));
        }
        qputenv("SPEECHD_ADDRESS", speechAddress.toUtf8());
        find.replaceDocument(std::string("Plan for friday"), content().turns, {});
        find.setCorrectionAvailable(true);
        find.showTranscript = [this] {
            find.setScope(MeetingDocumentFindScope::transcript);
            bar->refresh();
        };
        bar = std::make_unique<FindBarModel>(find);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQuick
import QtQuick.Controls
import Tallyhollow.UI
import Tallyhollow.Meetings
ApplicationWindow {
    id: win
    width: 640; height: 480; visible: true
    required property FindBarModel findModel
    required property TranscriptEditActions editActions
    required property UndoManager undo
    property var highlighted: undefined
    menuBar: MenuBar { Menu { title: "Edit"; FindMenu { findModel: win.findModel } } }
    Item { objectName: "plain-focus"; focus: true; width: 1; height: 1; activeFocusOnTab: true }
    FindBar { id: bar; model: win.findModel; visible: win.findModel.isPresented; width: parent.width }
    TranscriptTab {
        objectName: "tab"
        anchors { top: bar.visible ? bar.bottom : parent.top; left: parent.left; right: parent.right; bottom: parent.bottom }
        findModel: win.findModel; actions: win.editActions; undoManager: win.undo; highlightedSeconds: win.highlighted
    }
})",
                          QUrl(QStringLiteral("file:///transcript-window.qml")));
        ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
            {{"findModel", QVariant::fromValue(bar.get())},
             {"editActions", QVariant::fromValue(actions.get())},
             {"undo", QVariant::fromValue(&undo)}})));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        tab = window->findChild<TranscriptTabModel*>();
        ASSERT_TRUE(tab);
        tab->setContent(content(), "m1");
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    QQuickItem* item(const QString& name) { return findItem(window->contentItem(), name); }
    TranscriptTurnTextDecorator* decoratorOf(QQuickItem* text)
    {
        return text->parentItem()->findChild<TranscriptTurnTextDecorator*>();
    }
    void keyClick(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window.get(), key, modifiers);
        QTest::qWait(20);
    }

    // The items of a turn's context menu: titles, "-" for a separator.
    std::vector<std::string> menuTitles(QQuickItem* text)
    {
        std::vector<std::string> titles;
        QObject* menu = text->parentItem()->findChild<QObject*>("meetings-turn-menu");
        if (!menu) {
            return titles;
        }
        for (int i = 0; i < menu->property("count").toInt(); ++i) {
            QQuickItem* entry = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
            const bool separator = entry && QByteArray(entry->metaObject()->className()).contains("Separator");
            titles.push_back(separator ? "-" : entry ? entry->property("text").toString().toStdString() : "?");
        }
        return titles;
    }
    QQuickItem* speakItem(QQuickItem* text)
    {
        QObject* menu = text->parentItem()->findChild<QObject*>("meetings-turn-menu");
        for (int i = 0; menu && i < menu->property("count").toInt(); ++i) {
            QQuickItem* entry = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
            if (entry && entry->objectName() == "meetings-turn-speak") {
                return entry;
            }
        }
        return nullptr;
    }

    QString speechAddress;
    MeetingDocumentFindModel find;
    std::unique_ptr<FindBarModel> bar;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    TranscriptTabModel* tab = nullptr;
};

TEST_F(TranscriptWindow, AnUpdateThatChangesNothingShownKeepsTheSelection)
{
    QQuickItem* text = item("meetings-turn-text-0");
    ASSERT_TRUE(text);
    auto* decorator = decoratorOf(text);
    ASSERT_TRUE(decorator);
    const int loads = decorator->loadCount();
    ASSERT_TRUE(QMetaObject::invokeMethod(text, "select", Q_ARG(int, 3), Q_ARG(int, 7)));

    // Playback moving onto this turn re-renders the row but draws the same text.
    window->setProperty("highlighted", 1.0);
    ASSERT_TRUE(waitUntil([&] { return tab->activeTurnID() == QVariant(qint64(0)); }));
    EXPECT_TRUE(item("meetings-active-turn"));
    EXPECT_EQ(decorator->loadCount(), loads);
    EXPECT_EQ(text->property("selectedText").toString(), "ship");

    // A find match inside the turn is drawn: the text is reloaded.
    find.setScope(MeetingDocumentFindScope::transcript);
    bar->present();
    bar->setQuery("friday");
    ASSERT_TRUE(waitUntil([&] { return decorator->loadCount() > loads; }));
}

TEST_F(TranscriptWindow, SelectionsAreWholeCharactersAndCorrectNeedsOne)
{
    // Turn 1 is "friday works 😀 for me": the emoji takes units 13 and 14.
    EXPECT_TRUE(tab->selection(1, 13, 15).isValid());
    EXPECT_FALSE(tab->selection(1, 14, 16).isValid());
    EXPECT_FALSE(tab->selection(1, 3, 3).isValid());

    QQuickItem* text = item("meetings-turn-text-1");
    ASSERT_TRUE(text);
    auto* correctItem = text->parentItem()->findChild<QObject*>("meetings-turn-correct");
    ASSERT_TRUE(correctItem);
    EXPECT_FALSE(correctItem->property("enabled").toBool());
    ASSERT_TRUE(QMetaObject::invokeMethod(text, "select", Q_ARG(int, 0), Q_ARG(int, 6)));
    EXPECT_TRUE(correctItem->property("enabled").toBool());
    ASSERT_TRUE(QMetaObject::invokeMethod(correctItem, "triggered"));
    auto* sheet = window->findChild<CorrectionSheetModel*>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isOpen());
    EXPECT_EQ(sheet->recognizedText(), "friday");
    EXPECT_FALSE(sheet->canSubmit());
}

TEST_F(TranscriptWindow, WithoutASpeechServiceStartSpeakingIsLeftOut)
{
    auto* speech = window->findChild<TranscriptSpeech*>();
    ASSERT_TRUE(speech);
    ASSERT_TRUE(waitUntil([&] { return speech->hasAnswered(); }, 90000));
    EXPECT_FALSE(speech->available());
    QQuickItem* text = item("meetings-turn-text-0");
    ASSERT_TRUE(text);
    ASSERT_TRUE(QMetaObject::invokeMethod(text, "select", Q_ARG(int, 3), Q_ARG(int, 7)));
    // Nothing disabled forever: the command and its separator are not there at all.
    EXPECT_EQ(menuTitles(text), (std::vector<std::string> {"Correct…", "-", "Copy", "Select All"}));
    EXPECT_FALSE(speakItem(text));
}

// A speech-dispatcher of the test's own on a private socket; its espeak-ng module plays to the
// test sound server.
class PrivateSpeechService {
public:
    explicit PrivateSpeechService(const std::filesystem::path& folder) : m_socket(folder / "speechd.sock")
    {
        m_process.setProgram(QStringLiteral("speech-dispatcher"));
        m_process.setArguments({"-s", "-t", "0", "-S", QString::fromStdString(m_socket.string()), "-L",
                                QString::fromStdString(folder.string()), "-P",
                                QString::fromStdString((folder / "speechd.pid").string())});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        // Generous: on a busy machine the daemon and its module take long to come up.
        m_ready = m_process.waitForStarted(60000)
            && waitUntil([&] { return std::filesystem::exists(m_socket); }, 90000);
    }
    ~PrivateSpeechService()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    PrivateSpeechService(const PrivateSpeechService&) = delete;
    PrivateSpeechService& operator=(const PrivateSpeechService&) = delete;
    bool ready() const { return m_ready; }
    QString address() const { return QStringLiteral("unix_socket:%1").arg(QString::fromStdString(m_socket.string())); }

private:
    std::filesystem::path m_socket;
    QProcess m_process;
    bool m_ready = false;
};

class SpeakingTranscriptWindow : public TranscriptWindow {
protected:
    void SetUp() override
    {
        service = std::make_unique<PrivateSpeechService>(speechFolder.path());
        ASSERT_TRUE(service->ready()) << "speech-dispatcher did not start";
        speechAddress = service->address();
        TranscriptWindow::SetUp();
        // A turn long enough to be still reading when it is stopped.
        auto shown = content();
        std::string longText;
        for (int i = 0; i < 40; ++i) {
            longText += "the quarterly numbers look fine and the rollout stays on friday. ";
        }
        shown.turns.push_back({3, 20, "00:20", "Bo", true, longText, {}});
        tab->setContent(shown, "m1");
    }
    void TearDown() override
    {
        window.reset();
        service.reset();
    }
    void trigger(QQuickItem* entry) { ASSERT_TRUE(QMetaObject::invokeMethod(entry, "triggered")); }

    TemporaryFolder speechFolder;
    std::unique_ptr<PrivateSpeechService> service;
};

TEST_F(SpeakingTranscriptWindow, StartSpeakingReadsTheSelectionAndTheSameCommandStopsIt)
{
    auto* speech = window->findChild<TranscriptSpeech*>();
    ASSERT_TRUE(speech);
    // The engine takes several seconds to load here, and far longer on a busy machine.
    ASSERT_TRUE(waitUntil([&] { return speech->available(); }, 90000));
    ASSERT_TRUE(waitUntil([&] { return item("meetings-turn-text-3") != nullptr; }));
    QQuickItem* text = item("meetings-turn-text-3");
    QQuickItem* other = item("meetings-turn-text-0");
    ASSERT_TRUE(text && other);
    EXPECT_EQ(menuTitles(text),
              (std::vector<std::string> {"Correct…", "-", "Copy", "Select All", "-", "Start Speaking"}));
    QQuickItem* speak = speakItem(text);
    ASSERT_TRUE(speak);
    EXPECT_FALSE(speak->isEnabled());  // nothing selected

    ASSERT_TRUE(QMetaObject::invokeMethod(text, "selectAll"));
    EXPECT_TRUE(speak->isEnabled());
    trigger(speak);
    ASSERT_TRUE(waitUntil([&] { return speech->speaking(); }, 60000));

    // While it reads, every turn's command stops it, with or without a selection.
    ASSERT_TRUE(QMetaObject::invokeMethod(text, "deselect"));
    EXPECT_EQ(speak->property("text").toString(), "Stop Speaking");
    EXPECT_TRUE(speak->isEnabled());
    QQuickItem* otherSpeak = speakItem(other);
    ASSERT_TRUE(otherSpeak);
    EXPECT_EQ(otherSpeak->property("text").toString(), "Stop Speaking");
    trigger(otherSpeak);
    // The turn takes minutes to read; stopped, it ends long before.
    EXPECT_TRUE(waitUntil([&] { return !speech->speaking(); }, 30000));
    EXPECT_EQ(speak->property("text").toString(), "Start Speaking");
    EXPECT_FALSE(speak->isEnabled());
}

TEST_F(SpeakingTranscriptWindow, AViewClosedWhileItsEngineLoadsLeavesItBehindSafely)
{
    // The engine goes on loading on its thread after its view is gone; what it reports then
    // reaches nobody.
    {
        TranscriptSpeech closedAtOnce;
    }
    auto kept = std::make_unique<TranscriptSpeech>();
    // The speech engine takes several seconds to load here, and far longer on a busy machine.
    ASSERT_TRUE(waitUntil([&] { return kept->hasAnswered(); }, 90000));
    EXPECT_TRUE(kept->available());
    kept.reset();
    QTest::qWait(200);
}

TEST_F(TranscriptWindow, FindBarKeys)
{
    bar->present();
    QTest::qWait(50);
    QQuickItem* field = item("meetings-find-field");
    ASSERT_TRUE(field);
    ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
    for (const char key : std::string_view("friday")) {
        QTest::keyClick(window.get(), key);
    }
    QTest::qWait(20);
    ASSERT_EQ(bar->query(), "friday");
    find.setScope(MeetingDocumentFindScope::transcript);
    bar->refresh();
    ASSERT_EQ(find.matches().size(), 3u);
    EXPECT_EQ(bar->resultText(), "1 of 3");
    keyClick(Qt::Key_Return);
    EXPECT_EQ(bar->resultText(), "2 of 3");
    keyClick(Qt::Key_Return, Qt::ShiftModifier);
    keyClick(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(bar->resultText(), "3 of 3");  // wrapped
    keyClick(Qt::Key_Escape);
    EXPECT_FALSE(bar->isPresented());

    // Escape in the window closes the bar when nothing editable has focus, and not with a modifier.
    bar->present();
    QTest::qWait(50);
    item("plain-focus")->forceActiveFocus();
    keyClick(Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_TRUE(bar->isPresented());
    keyClick(Qt::Key_Escape);
    EXPECT_FALSE(bar->isPresented());
}

TEST_F(TranscriptWindow, FindAndCorrectOnTheSummaryOpensTheTranscriptAndFocusesTheCorrectForm)
{
    QObject* next = window->findChild<QObject*>("find-next");
    QObject* correct = window->findChild<QObject*>("find-and-correct");
    ASSERT_TRUE(next && correct);
    EXPECT_FALSE(next->property("enabled").toBool());
    EXPECT_TRUE(correct->property("enabled").toBool());
    bar->setQuery("friday");
    EXPECT_TRUE(next->property("enabled").toBool());
    ASSERT_EQ(find.scope(), MeetingDocumentFindScope::protocolDocument);

    keyClick(Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(find.scope(), MeetingDocumentFindScope::transcript);
    EXPECT_TRUE(bar->isPresented());
    EXPECT_TRUE(bar->isCorrecting());
    QQuickItem* form = item("meetings-find-correct-form");
    ASSERT_TRUE(form);
    EXPECT_TRUE(waitUntil([&] { return form->hasActiveFocus(); }));

    // Ctrl+F closes the correction row and puts the search field back in front.
    keyClick(Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(bar->isCorrecting());
    EXPECT_TRUE(waitUntil([&] { return item("meetings-find-field")->hasActiveFocus(); }));
}

TEST_F(TranscriptMeeting, RenameRelabelsEveryTurnOnceAndUndoRestoresThem)
{
    SpeakerRenameModel rename;
    rename.setActions(actions.get());
    rename.setUndoManager(&undo);
    rename.setOriginalName("Speaker 1");
    rename.open();
    EXPECT_FALSE(rename.canRename());
    rename.setDraft("  Ann ");
    ASSERT_TRUE(rename.canRename());
    rename.rename();
    rename.rename();  // a second press while the first runs does nothing
    EXPECT_TRUE(rename.isRenaming());
    ASSERT_TRUE(waitUntil([&] { return !rename.isRenaming(); }));
    EXPECT_FALSE(rename.showsPopover());
    EXPECT_EQ(stored(&MeetingDetailContent::Turn::speaker), (std::vector<std::string> {"Ann", "Bo", "Ann"}));
    EXPECT_EQ(toasts->message(), "Speaker 1 renamed to Ann");
    ASSERT_EQ(undo.undoActionName(), "Rename Speaker");

    undo.undo();
    ASSERT_TRUE(waitUntil([&] { return stored(&MeetingDetailContent::Turn::speaker)[0] == "Speaker 1"; }));
    EXPECT_EQ(stored(&MeetingDetailContent::Turn::speaker), (std::vector<std::string> {"Speaker 1", "Bo", "Speaker 1"}));

    // A label no longer in the meeting: the popover stays open with the service's sentence.
    rename.setOriginalName("Nobody");
    rename.open();
    rename.setDraft("Cy");
    rename.rename();
    ASSERT_TRUE(waitUntil([&] { return !rename.isRenaming(); }));
    EXPECT_TRUE(rename.showsPopover());
    EXPECT_EQ(rename.errorMessage(), "The selected transcript turn is no longer available.");
}

TEST_F(TranscriptMeeting, TheSheetCorrectsEveryPlaceThroughTheServiceAndUndoRestoresThem)
{
    TranscriptTabModel tab;
    tab.setContent(content(), "m1");
    CorrectionSheetModel sheet;
    sheet.setActions(actions.get());
    sheet.setUndoManager(&undo);
    sheet.setTabModel(&tab);
    ASSERT_TRUE(sheet.open(tab.selection(0, 11, 17)));
    EXPECT_EQ(sheet.recognizedText(), "friday");
    sheet.coordinator()->setText("Friday ");
    EXPECT_TRUE(sheet.canSubmit());
    EXPECT_EQ(sheet.matchCount(), 3);
    EXPECT_EQ(sheet.allMatchesTitle(), "Correct all 3 matches in this transcript");
    sheet.setRememberForFuture(false);
    sheet.save();
    EXPECT_TRUE(sheet.isSaving());
    ASSERT_TRUE(waitUntil([&] { return !sheet.isSaving(); }));
    EXPECT_FALSE(sheet.isOpen()) << sheet.errorMessage().toStdString();
    EXPECT_EQ(stored(&MeetingDetailContent::Turn::text),
              (std::vector<std::string> {"we ship on Friday", "Friday works \xF0\x9F\x98\x80 for me", "then Friday it is"}));
    ASSERT_EQ(undo.undoActionName(), "Correct Transcript");
    EXPECT_FALSE(toasts->hasCurrent());  // nothing was remembered

    undo.undo();
    ASSERT_TRUE(waitUntil([&] { return stored(&MeetingDetailContent::Turn::text)[0] == "we ship on friday"; }));
    EXPECT_EQ(stored(&MeetingDetailContent::Turn::text)[2], "then friday it is");
}

}  // namespace
