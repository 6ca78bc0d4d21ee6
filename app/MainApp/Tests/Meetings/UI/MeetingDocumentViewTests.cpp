// The meeting document's QML, offscreen, over an encrypted meetings database seeded here.
#include "FakeSpeakerRepair.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "Meetings/UI/MeetingAudioPlayer.h"
#include "Meetings/UI/MeetingDetailModel.h"
#include "Meetings/UI/MeetingDocumentController.h"
#include "Meetings/UI/MeetingWindowController.h"
#include "Meetings/UI/SummaryTextView.h"
#include "Ops/OpsDatabase.h"
#include "Settings/Store/SettingsNavigator.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "TemporaryFolder.h"
#include "UI/ToastCenter.h"
#include "UI/ToastScheduling.h"
#include "Vault/VaultKeyProvider.h"
#include "../../UI/ToastTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

// QTest types into widgets only; a window gets its keys one by one.
void typeText(QQuickWindow* window, const char* text)
{
    for (const char* c = text; *c; ++c) {
        QTest::keyClick(window, *c);
    }
}

class DocumentViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        MeetingsDatabase::DatabaseKey key {};
        key.fill(0x21);
        auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
        ASSERT_TRUE(opened) << opened.error();
        database = *opened;
        MeetingRow row;
        row.id = "M1";
        row.slug = "m1";
        row.title = "Sync";
        row.protocolMD = "# Sync\n\n## Decisions\n\n- Ship it\n";
        row.transcriptMD = "[00:00] Ann: hello\n";
        ASSERT_TRUE(database->upsert(row, {}, {{"M1", 0, 0, "Ann", "hello", "hello"}}, {}, {}, {}, std::nullopt));
        service = std::make_unique<MeetingTranscriptService>(database, &bus);
        MeetingDocumentServices services;
        services.db = database;
        services.transcriptService = service.get();
        services.notifications = &bus;
        services.toasts = &toasts;
        MeetingDocumentHost host;
        host.rename = [this](const QString& title) { renamed.push_back(title); };
        document = std::make_unique<MeetingDocumentController>(model, player, services, host);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }

    QQuickWindow* show(const QByteArray& body, const QVariantMap& properties)
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Meetings\nimport Tallyhollow.UI\n"
                          "ApplicationWindow { id: win; width: 680; height: 720; visible: true\n" + body + "\n}\n",
                          QUrl(QStringLiteral("file:///document-views-test.qml")));
        if (component.isError()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        window.reset(component.createWithInitialProperties(properties));
        auto* quick = qobject_cast<QQuickWindow*>(window.get());
        if (!quick) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(quick));
        return quick;
    }
    QQuickWindow* showDocument()
    {
        return show("required property MeetingDocumentController document\n"
                    "MeetingDocumentView { anchors.fill: parent; document: win.document }",
                    {{"document", QVariant::fromValue(document.get())}});
    }
    QQuickItem* find(const char* name) const { return window->findChild<QQuickItem*>(QString::fromLatin1(name)); }
    // List delegates are items of the scene but not children of the window's objects.
    static QQuickItem* findItem(QQuickItem* root, const QString& name)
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
    static bool shown(const QQuickItem* item)
    {
        for (const QQuickItem* i = item; i; i = i->parentItem()) {
            if (!i->isVisible()) {
                return false;
            }
        }
        return item != nullptr;
    }

    MeetingRecord record(bool hasDocument = true, std::int64_t version = 1)
    {
        MeetingRecord r;
        r.slug = "m1";
        r.title = "Sync";
        r.workspaceID = WorkspaceID::personal();
        r.hasTranscript = hasDocument;
        r.hasProtocol = hasDocument;
        r.updatedAt = jsonenc::Timestamp(std::chrono::seconds(version));
        return r;
    }

    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> database;
    NotificationBus bus;
    std::unique_ptr<MeetingTranscriptService> service;
    ToastCenter toasts {std::make_shared<HeldScheduler>(), std::make_shared<SilentAnnouncer>()};
    MeetingDetailModel model;
    MeetingAudioPlayer player {std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate())};
    std::vector<QString> renamed;
    std::unique_ptr<MeetingDocumentController> document;
    QQmlEngine engine;
    std::unique_ptr<QObject> window;
};

TEST_F(DocumentViews, ShowsTheSummaryOrThePlaceholderAndKeepsTheTabAcrossVersions)
{
    document->setRecord(record());
    ASSERT_TRUE(showDocument());
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->isLoaded(); }, 10'000));
    QTest::qWait(50);
    auto* summary = find("meetings-summary-document");
    ASSERT_TRUE(summary);
    EXPECT_TRUE(shown(summary));
    EXPECT_TRUE(summary->property("text").toString().contains("Decisions"));
    EXPECT_FALSE(shown(find("meetings-document-placeholder")));

    document->pickTab(1);
    document->setRecord(record(true, 2));
    QTest::qWait(50);
    EXPECT_EQ(find("meetings-document-tabs")->property("currentIndex").toInt(), 1);

    document->setRecord(record(false, 3));
    QTest::qWait(50);
    EXPECT_TRUE(shown(find("meetings-document-placeholder")));
    EXPECT_FALSE(shown(find("meetings-summary-document")));
}

TEST_F(DocumentViews, TheTitleFieldRenamesOnReturnAndEscapePutsTheTitleBack)
{
    document->setRecord(record());
    QQuickWindow* quick = showDocument();
    ASSERT_TRUE(quick);
    auto* field = find("meetings-title-field");
    ASSERT_TRUE(field);

    field->forceActiveFocus();
    QTest::keyClick(quick, Qt::Key_A, Qt::ControlModifier);
    typeText(quick, "  Planning ");
    QTest::keyClick(quick, Qt::Key_Return);
    EXPECT_EQ(renamed, (std::vector<QString> {QStringLiteral("Planning")}));

    QTest::keyClick(quick, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(quick, Qt::Key_Delete);
    QTest::keyClick(quick, Qt::Key_Return);  // blank: the title comes back, nothing renamed
    EXPECT_EQ(field->property("text").toString(), "Sync");
    EXPECT_EQ(renamed.size(), 1u);

    typeText(quick, " draft");
    QTest::keyClick(quick, Qt::Key_Escape);
    EXPECT_EQ(field->property("text").toString(), "Sync");
    EXPECT_FALSE(field->hasActiveFocus());
    EXPECT_EQ(renamed.size(), 1u);
}

TEST_F(DocumentViews, ThePlaybackBarShowsOneOfItsContents)
{
    struct Case {
        const char* name;
        QVariantMap transport;
        std::vector<const char*> shownItems;
        QString message;
    };
    const Case cases[] = {
        {"player", {{"content", "player"}, {"isPlaying", false}, {"currentTime", 12.0}, {"duration", 90.0}},
         {"meetings-play-pause", "meetings-playback-scrubber", "meetings-playback-time"}, {}},
        {"player without a length", {{"content", "player"}, {"isPlaying", true}, {"currentTime", 0.0}, {"duration", 0.0}},
         {"meetings-play-pause", "meetings-playback-time"}, {}},
        {"download", {{"content", "download"}, {"message", "NAS"}, {"duration", 90.0}},
         {"meetings-download-audio", "meetings-playback-message"}, "Stored in NAS"},
        {"disconnected", {{"content", "disconnected"}, {"message", "Connect Archive to play"}, {"duration", 90.0}},
         {"meetings-playback-message"}, "Connect Archive to play"},
        {"downloading", {{"content", "downloading"}, {"duration", 0.0}},
         {"meetings-playback-message", "meetings-playback-busy"}, "Downloading…"},
        {"resolving", {{"content", "resolving"}}, {"meetings-playback-busy"}, {}},
    };
    const char* all[] = {"meetings-play-pause", "meetings-playback-scrubber", "meetings-playback-time",
                         "meetings-download-audio", "meetings-playback-message", "meetings-playback-busy"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(show("required property var transport\nPlaybackTransportBar { width: parent.width; transport: win.transport }",
                         {{"transport", c.transport}}));
        for (const char* name : all) {
            const bool expected = std::ranges::find_if(c.shownItems, [&](const char* n) { return std::string(n) == name; })
                != c.shownItems.end();
            EXPECT_EQ(shown(find(name)), expected) << name;
        }
        if (!c.message.isEmpty()) {
            EXPECT_EQ(find("meetings-playback-message")->property("text").toString(), c.message);
        }
    }
}

TEST_F(DocumentViews, TheSummaryIsFilledAgainOnlyWhenItsCharactersOrMatchesChange)
{
    ASSERT_TRUE(show("SummaryTextView { width: 400; markdown: \"# A\\n\\nalpha beta\" }", {}));
    auto* view = qobject_cast<SummaryTextViewItem*>(find("meetings-summary-document"));
    ASSERT_TRUE(view);
    const int fills = view->fills();
    EXPECT_GE(fills, 1);
    view->select(2, 7);
    view->setProperty("markdown", QStringLiteral("## A\n\nalpha beta"));  // restyled, same characters
    EXPECT_EQ(view->fills(), fills);
    EXPECT_EQ(view->selectedText(), "alpha");  // the selection survives a restyle

    QSignalSpy reveals(view, &SummaryTextViewItem::revealRequested);
    const QVariantList matches {QVariantMap {{"begin", 2}, {"end", 7}}, QVariantMap {{"begin", 8}, {"end", 99}}};
    view->setProperty("matches", matches);
    EXPECT_EQ(view->fills(), fills + 1);
    view->setProperty("matches", matches);  // the same matches: nothing
    EXPECT_EQ(view->fills(), fills + 1);
    view->setProperty("currentMatch", 1);  // reaches past the end: neither painted nor revealed
    EXPECT_EQ(reveals.count(), 0);
    view->setProperty("currentMatch", 0);
    ASSERT_EQ(reveals.count(), 1);
    EXPECT_EQ(reveals.at(0).at(0).toReal(), view->positionToRectangle(2).top());

    view->setProperty("markdown", QStringLiteral("# B\n\nother words"));
    EXPECT_EQ(view->selectedText(), "");  // other characters: the old selection means nothing
}

TEST_F(DocumentViews, TheSummaryFollowsAClickedLinkAndCopiesItsSelection)
{
    QQuickWindow* quick = show("SummaryTextView { width: 400; markdown: \"See [the plan](https://example.org/plan) now.\\n\\n"
                               "| Owner | Task |\\n|---|---|\\n| Ann | Importer |\\n\\n---\\n\\nEnd\" }",
                               {});
    ASSERT_TRUE(quick);
    auto* view = qobject_cast<SummaryTextViewItem*>(find("meetings-summary-document"));
    ASSERT_TRUE(view);
    QSignalSpy followed(view, SIGNAL(followLink(QString)));
    const QRectF link = view->positionToRectangle(int(view->text().indexOf("plan")));
    QTest::mouseClick(quick, Qt::LeftButton, {}, view->mapToScene(link.center() + QPointF(2, 0)).toPoint());
    ASSERT_EQ(followed.count(), 1);
    EXPECT_EQ(followed.at(0).at(0).toString(), "https://example.org/plan");

    // A click elsewhere is no link; Select All and Copy put the text, table cells included, on the clipboard.
    const QRectF end = view->positionToRectangle(int(view->text().indexOf("End")));
    QTest::mouseClick(quick, Qt::LeftButton, {}, view->mapToScene(end.center()).toPoint());
    EXPECT_EQ(followed.count(), 1);
    QTest::keyClick(quick, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(quick, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith("See the plan now.")) << copied.toStdString();
    EXPECT_TRUE(copied.contains("Importer"));
    EXPECT_FALSE(copied.contains(QChar::ObjectReplacementCharacter));
}

TEST_F(DocumentViews, TheTranscriptTabSitsInTheDocumentWithItsFindBarAndRenamePopover)
{
    document->setRecord(record());
    QQuickWindow* quick = showDocument();
    ASSERT_TRUE(quick);
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->isLoaded(); }, 10'000));
    document->pickTab(1);
    QTest::qWait(50);
    EXPECT_TRUE(shown(find("meetings-transcript-tab")));
    EXPECT_FALSE(shown(find("meetings-find-bar")));

    // The bar opens on the document's own find model and takes the typing.
    document->findBar()->present();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(find("meetings-find-bar")); }, 30'000));
    QTest::qWait(50);
    typeText(quick, "hello");
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->findBar()->query() == "hello"; }, 30'000));
    EXPECT_EQ(find("meetings-find-result")->property("text").toString(), "1 of 1");
    QTest::keyClick(quick, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown(find("meetings-find-bar")); }, 30'000));

    // A speaker header opens the rename popover, which renames through the document's meeting.
    QQuickItem* header = findItem(qobject_cast<QQuickWindow*>(window.get())->contentItem(), "meetings-speaker-header-0");
    ASSERT_TRUE(header);
    QTest::mouseClick(quick, Qt::LeftButton, {}, header->mapToScene(QPointF(4, header->height() / 2)).toPoint());
    auto* popover = header->parentItem()->findChild<QObject*>("meetings-rename-popover");
    ASSERT_TRUE(popover);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->property("visible").toBool(); }, 30'000));
    QTest::qWait(50);
    QTest::keyClick(quick, Qt::Key_A, Qt::ControlModifier);
    typeText(quick, "Anna");
    QTest::keyClick(quick, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const LoadedMeetingData data = MeetingDetailContent::loadData("m1", *database);
        return !data.turns.empty() && data.turns[0].speaker == "Anna";
    }, 30'000));
    // No host shows the window's toasts here, so the message waits in line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !toasts.pending().empty(); }, 30'000));
    EXPECT_EQ(toasts.pending().back().message, QStringLiteral("Ann renamed to Anna"));
}

TEST_F(DocumentViews, TheSpeakerReviewSaysNamesStayWithThisMeetingOnlyWhenNoVoicesAreKept)
{
    auto repair = std::make_shared<FakeSpeakerRepair>();
    SpeakerRepairPhase review {SpeakerRepairPhase::Kind::review};
    review.speakers = {{"R_S1", "Ann", 12}, {"R_S2", "", 8}};
    repair->phases["m1"] = review;
    bool keepsVoices = false;
    MeetingDocumentServices services;
    services.db = database;
    services.transcriptService = service.get();
    services.notifications = &bus;
    services.toasts = &toasts;
    services.speakerRepair = repair;
    services.profilesActive = [&keepsVoices] { return keepsVoices; };
    document = std::make_unique<MeetingDocumentController>(model, player, services);
    document->setRecord(record());
    QQuickWindow* quick = showDocument();
    ASSERT_TRUE(quick);

    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept);
        keepsVoices = kept;
        document->setShowsSpeakerReview(true);
        QQuickItem* notice = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            notice = findItem(quick->contentItem(), QStringLiteral("speakerNamingLocalOnlyNotice"));
            return notice && shown(findItem(quick->contentItem(), QStringLiteral("speaker-review-naming-slot")));
        }, 30'000));
        EXPECT_EQ(shown(notice), !kept);
        if (!kept) {
            // Its one action opens Settings where recognition is switched on.
            QQuickItem* open = findItem(notice, QStringLiteral("speakerNamingOpenSettings"));
            ASSERT_TRUE(open);
            NotificationUserInfo asked;
            bus.observe(AppNotificationName::showSettings, open, [&asked](const NotificationUserInfo& info) { asked = info; });
            QTest::mouseClick(quick, Qt::LeftButton, {}, open->mapToScene(QPointF(open->width() / 2, open->height() / 2)).toPoint());
            ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.isEmpty(); }, 30'000));
            const auto destination = SettingsNavigator::destination(asked);
            ASSERT_TRUE(destination);
            EXPECT_EQ(destination->anchor, SettingsAnchor::speakerRecognition);
        }
        document->setShowsSpeakerReview(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !findItem(quick->contentItem(), QStringLiteral("speakerNamingLocalOnlyNotice")); }, 30'000));
    }
}

TEST_F(DocumentViews, TheMeetingWindowsFindMenuOpensTheFindBarOfItsDocument)
{
    auto ops = OpsDatabase::openInMemory();
    ASSERT_TRUE(ops);
    MeetingsStore::Providers providers {
        .outputDir = [this] { return folder.path(); },
        .activeStages = [] { return std::map<std::string, MeetingLiveState> {}; },
        .depth = [] { return ProcessingDepth::protocolFull; },
        .workspace = [] { return WorkspaceID::personal(); },
        .regeneratingSlugs = [] { return std::set<std::string> {}; },
    };
    MeetingsStore store(database, providers, *ops,
                        [](const std::filesystem::path&) -> std::expected<void, std::error_code> { return {}; },
                        MeetingPurge::purge, bus);
    QCoro::waitFor(store.refresh());
    MeetingWindowServices services;
    services.store = &store;
    services.keys = std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate());
    services.toastScheduler = std::make_shared<HeldScheduler>();
    services.toastAnnouncer = std::make_shared<SilentAnnouncer>();
    services.document.db = database;
    MeetingWindowController controller(QStringLiteral("m1"), services);
    QQuickWindow* quick = show("required property MeetingWindowController controller\n"
                               "MeetingWindowView { anchors.fill: parent; controller: win.controller }",
                               {{"controller", QVariant::fromValue(&controller)}});
    ASSERT_TRUE(quick);
    controller.appeared();
    MeetingDocumentController& shownDocument = *controller.document();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownDocument.isLoaded(); }, 10'000));
    quick->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(quick));

    QTest::keyClick(quick, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownDocument.findBar()->isPresented() && shownDocument.showsFindBar(); }, 30'000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(find("meetings-find-bar")); }, 30'000));
    QTest::qWait(50);
    typeText(quick, "ship");
    QTest::keyClick(quick, Qt::Key_G, Qt::ControlModifier);  // Find Next
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownDocument.summaryCurrentMatch() == 0; }, 30'000));
    window.reset();  // before the controller it shows
}

}  // namespace
