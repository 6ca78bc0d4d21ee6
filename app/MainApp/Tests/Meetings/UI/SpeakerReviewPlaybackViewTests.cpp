// A voice sample playing in a meeting's speaker review stops however the review goes: Escape,
// Cancel, Done, or the window closing with the review open. The real document, sheet and naming
// dialog, driven by key presses and clicks, playing through the test sound server.
#include "FakeSpeakerRepair.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/UI/MeetingAudioPlayer.h"
#include "Meetings/UI/MeetingDetailModel.h"
#include "Meetings/UI/MeetingDocumentController.h"
#include "Meetings/UI/SpeakerReviewSheetModel.h"
#include "StoreTestSupport.h"
#include "Support/Platform/NotificationBus.h"
#include "TemporaryFolder.h"
#include "UI/ToastCenter.h"
#include "UI/ToastScheduling.h"
#include "Vault/VaultKeyProvider.h"
#include "../../UI/ToastTestSupport.h"

#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using storetest::quoted;
using storetest::shell;

namespace {

class ReviewPlayback : public ::testing::Test {
public:
    void SetUp() override
    {
        MeetingsDatabase::DatabaseKey key {};
        key.fill(0x37);
        auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
        ASSERT_TRUE(opened) << opened.error();
        database = *opened;
        ASSERT_EQ(shell("sox -q -n -r 16000 -c 1 -b 16 " + quoted(tone) + " synth 30 sine 440 gain -6"), 0);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }

    // The meeting's document with its review open on one speaker whose samples come from `tone`.
    QQuickWindow* openReview()
    {
        SpeakerRepairPhase review {SpeakerRepairPhase::Kind::review};
        review.speakers = {{"S1", "Ann", 20}};
        SpeakerNamingData data;
        data.jobID = QUuid::createUuid();
        data.revision = QUuid::createUuid();
        data.mapping = {{"S1", "Ann"}};
        data.speakingTimes = {{"S1", 20}};
        data.segments = {{2, 14, "S1"}, {15, 27, "S1"}};
        data.audioPath = tone;
        review.namingData = data;
        repair = std::make_shared<FakeSpeakerRepair>();
        repair->phases["m1"] = review;

        MeetingDocumentServices services;
        services.db = database;
        services.notifications = &bus;
        services.toasts = &toasts;
        services.speakerRepair = repair;
        services.reviewPlayback.snippetFolder = folder / "snippets";
        services.reviewPlayback.scratchDir = folder / "scratch";
        window.reset();
        document = std::make_unique<MeetingDocumentController>(model, player, services);
        MeetingRecord record;
        record.slug = "m1";
        record.title = "Sync";
        record.workspaceID = WorkspaceID::personal();
        document->setRecord(record);

        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Meetings\n"
                          "ApplicationWindow { id: win; width: 900; height: 860; visible: true\n"
                          "required property MeetingDocumentController document\n"
                          "MeetingDocumentView { anchors.fill: parent; document: win.document } }\n",
                          QUrl(QStringLiteral("file:///review-playback-test.qml")));
        window.reset(component.createWithInitialProperties({{"document", QVariant::fromValue(document.get())}}));
        auto* quick = qobject_cast<QQuickWindow*>(window.get());
        if (!quick) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(quick));
        document->setShowsSpeakerReview(true);
        return quick;
    }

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
    static void click(QQuickWindow* window, QQuickItem* item)
    {
        QTest::mouseClick(window, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    // Waits for an enabled, shown item of the scene, as a person waits to see a control.
    static QQuickItem* waitFor(QQuickWindow* window, const QString& name)
    {
        QQuickItem* found = nullptr;
        const bool seen = QTest::qWaitFor([&] {
            found = findItem(window->contentItem(), name);
            return found && shown(found) && found->isEnabled();
        }, 20'000);
        return seen ? found : nullptr;
    }
    bool playing() const
    {
        const SpeakerReviewSheetModel* sheet = document ? document->speakerReview() : nullptr;
        return sheet && sheet->dialog() && sheet->dialog()->dialog().state().playingSampleID.has_value();
    }
    // Streams playing on the sound server: what a person hears.
    static int sinkInputs()
    {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
        if (!pactl.waitForFinished(10'000) || pactl.exitCode() != 0) {
            return -1;
        }
        return int(pactl.readAllStandardOutput().count('\n'));
    }
    std::size_t snippets() const
    {
        std::error_code ignored;
        return fs::exists(folder / "snippets", ignored)
                   ? std::size_t(std::distance(fs::directory_iterator(folder / "snippets"), fs::directory_iterator {}))
                   : 0;
    }

    TemporaryFolder folder;
    fs::path tone = folder / "tone.wav";
    std::shared_ptr<MeetingsDatabase> database;
    NotificationBus bus;
    ToastCenter toasts {std::make_shared<HeldScheduler>(), std::make_shared<SilentAnnouncer>()};
    MeetingDetailModel model;
    MeetingAudioPlayer player {std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate())};
    std::shared_ptr<FakeSpeakerRepair> repair;
    std::unique_ptr<MeetingDocumentController> document;
    QQmlEngine engine;
    std::unique_ptr<QObject> window;
};

TEST_F(ReviewPlayback, ASampleStopsHoweverTheReviewCloses)
{
    struct Case {
        const char* way;
        std::function<void(QQuickWindow*, ReviewPlayback&)> close;
    };
    const Case cases[] = {
        {"Escape", [](QQuickWindow* window, ReviewPlayback&) { QTest::keyClick(window, Qt::Key_Escape); }},
        {"Cancel",
         [](QQuickWindow* window, ReviewPlayback&) {
             QQuickItem* cancel = waitFor(window, QStringLiteral("skip-button"));
             ASSERT_TRUE(cancel);
             click(window, cancel);
         }},
        {"Done",
         [](QQuickWindow* window, ReviewPlayback& test) {
             QQuickItem* done = waitFor(window, QStringLiteral("confirm-button"));
             ASSERT_TRUE(done);
             click(window, done);
             ASSERT_TRUE(QTest::qWaitFor([&] { return !test.repair->calls.empty() && test.repair->calls.back().starts_with("save m1"); }, 30'000));
             test.repair->set("m1", {SpeakerRepairPhase::Kind::saved});  // the service's save finishes
         }},
        {"the window closing", [](QQuickWindow* window, ReviewPlayback&) { window->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        QQuickWindow* quick = openReview();
        ASSERT_TRUE(quick);
        QQuickItem* sample = waitFor(quick, QStringLiteral("play-S1-0"));
        ASSERT_TRUE(sample);
        click(quick, sample);
        ASSERT_TRUE(QTest::qWaitFor([&] { return playing() && sinkInputs() > 0; }, 20'000));
        ASSERT_EQ(snippets(), 1U);

        c.close(quick, *this);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        // The sheet goes with its dialog and the sample's file; a sample ending on its own would
        // leave the sheet open.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !document->showsSpeakerReview(); }, 30'000));
        EXPECT_FALSE(playing());
        EXPECT_EQ(snippets(), 0U);
        EXPECT_TRUE(QTest::qWaitFor([&] { return sinkInputs() == 0; }, 10'000));
    }
}

}  // namespace
