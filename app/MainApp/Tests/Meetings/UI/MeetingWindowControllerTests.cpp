#include "Meetings/UI/MeetingWindowController.h"

#include "FakePlaybackOutput.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "Meetings/UI/MeetingAudioPlayer.h"
#include "MeetingsTestSupport.h"
#include "Ops/OpsDatabase.h"
#include "StoreTestSupport.h"
#include "Support/Platform/NotificationBus.h"
#include "TemporaryFolder.h"
#include "UI/ToastCenter.h"
#include "UI/ToastScheduling.h"
#include "Vault/VaultKeyProvider.h"
#include "../../UI/ToastTestSupport.h"

#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

using meetingstest::file;
using meetingstest::meeting;
using storetest::quoted;
using storetest::shell;

// Meetings a and b of the personal workspace in a scanned list; "work" is the other workspace.
class WindowTest : public meetingstest::DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        auto a = meeting("A", "a", "Meeting a");
        a.transcriptMD = "[00:00] Ann: hello";
        add(a, {file("A", ArtifactKind::mix, "a/mix.wav")});
        add(meeting("B", "b", "Meeting b"));
        ops = OpsDatabase::openInMemory().value();
        MeetingsStore::Providers providers {
            .outputDir = [this] { return folder.path(); },
            .activeStages = [this] { return live; },
            .depth = [] { return ProcessingDepth::protocolFull; },
            .workspace = [] { return WorkspaceID::personal(); },
            .regeneratingSlugs = [] { return std::set<std::string> {}; },
        };
        store = std::make_unique<MeetingsStore>(
            database, providers, ops,
            [this](const std::filesystem::path&) -> std::expected<void, std::error_code> {
                if (filesStuck) {
                    return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
                }
                return {};
            },
            MeetingPurge::purge, bus);
        QCoro::waitFor(store->refresh());
        moves = std::make_unique<MeetingMoveService>(database, [this] { return active; }, &bus);
        appToasts = toastCenter();
        appToasts->hostDidAppear(appToasts.get(), nullptr);  // the main window shows it
        ASSERT_EQ(shell("sox -q -n -r 8000 -c 1 -b 16 " + quoted(mix) + " synth 5 sine 440"), 0);
        // a's stored recording, which a deletion removes.
        std::filesystem::create_directories(folder / "a");
        std::filesystem::copy_file(mix, folder / "a" / "mix.wav");
    }
    void TearDown() override
    {
        window.reset();
        // A load still in flight finishes before the store goes.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !store->isScanning(); }, 10'000));
        store.reset();
    }

    static std::unique_ptr<ToastCenter> toastCenter()
    {
        return std::make_unique<ToastCenter>(std::make_shared<HeldScheduler>(), std::make_shared<SilentAnnouncer>());
    }

    MeetingWindowController& open(const QString& slug, bool recognitionActive = false)
    {
        MeetingWindowServices services;
        services.store = store.get();
        services.exportDir = folder / "exports";
        services.home = folder.path();
        services.keys = std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate());
        services.makeOutput = [this](int, int) { return std::make_unique<FakeOutput>(device); };
        services.toastScheduler = std::make_shared<HeldScheduler>();
        services.toastAnnouncer = std::make_shared<SilentAnnouncer>();
        services.moveService = moves.get();
        services.recognitionActive = recognitionActive;
        services.appToasts = appToasts.get();
        services.workspaces = {WorkspaceRecord {WorkspaceID::personal(), "Personal"}, WorkspaceRecord {WorkspaceID {"work"}, "Work"}};
        services.reveal = [](const std::vector<std::filesystem::path>&) {};
        window = std::make_unique<MeetingWindowController>(slug, std::move(services));
        closes = std::make_unique<QSignalSpy>(window.get(), &MeetingWindowController::closeRequested);
        window->toasts()->hostDidAppear(window.get(), nullptr);
        return *window;
    }

    TemporaryFolder folder;
    std::filesystem::path mix = folder / "tone.wav";
    NotificationBus bus;
    std::shared_ptr<OpsDatabase> ops;
    std::map<std::string, MeetingLiveState> live;
    std::set<std::string> active;
    bool filesStuck = false;
    std::unique_ptr<MeetingsStore> store;
    std::unique_ptr<MeetingMoveService> moves;
    std::unique_ptr<ToastCenter> appToasts;
    std::shared_ptr<FakeOutput::Shared> device = std::make_shared<FakeOutput::Shared>();
    std::unique_ptr<MeetingWindowController> window;
    std::unique_ptr<QSignalSpy> closes;
};

TEST_F(WindowTest, DeletingStopsOnlyThisMeetingsPlaybackAndTheWindowClosesOnceItIsGone)
{
    auto& w = open("a");
    w.appeared();
    EXPECT_EQ(closes->count(), 0);
    ASSERT_TRUE(w.resolvedRecord());
    EXPECT_EQ(w.windowTitle(), "Meeting a");

    live["a"] = MeetingLiveState {MeetingStage::transcript};  // the store refuses while it is processed
    w.audioPlayer().toggle(mix, "b");
    QCoro::waitFor(w.confirmDelete(*w.resolvedRecord()));
    EXPECT_EQ(w.audioPlayer().state(), MeetingAudioPlayer::State::playing);  // another meeting plays on
    EXPECT_EQ(w.deleteError(), "\"Meeting a\" is still being processed. Try again when it finishes.");

    w.audioPlayer().toggle(mix, "a");
    w.audioPlayer().toggle(mix, "a");  // paused on this meeting
    QCoro::waitFor(w.confirmDelete(*w.resolvedRecord()));
    EXPECT_EQ(w.audioPlayer().state(), MeetingAudioPlayer::State::idle);

    live.clear();
    w.dismissErrors();
    w.requestDelete();
    EXPECT_EQ(w.pendingDeleteTitle(), "Delete \"Meeting a\" permanently?");
    w.confirmDeleteDialog();
    EXPECT_FALSE(w.deleteDialogPresented());
    ASSERT_TRUE(QTest::qWaitFor([&] { return closes->count() == 1; }, 10'000));
    EXPECT_FALSE(w.resolvedRecord());
    EXPECT_EQ(w.deleteError(), "");
}

TEST_F(WindowTest, ADeletionThatLeavesFilesIsToldOnTheApplicationQueue)
{
    auto& w = open("a");
    filesStuck = true;
    QCoro::waitFor(w.confirmDelete(*w.resolvedRecord()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return closes->count() == 1; }, 10'000));
    EXPECT_EQ(w.deleteError(), "");
    ASSERT_TRUE(appToasts->hasCurrent());
    EXPECT_TRUE(appToasts->message().startsWith("Deleted, but 1 file(s)"));
}

TEST_F(WindowTest, AWindowForAMeetingNotInTheListClosesOnlyAfterAScan)
{
    auto& w = open("elsewhere");
    EXPECT_FALSE(w.hasRecord());
    w.appeared();
    EXPECT_EQ(closes->count(), 1);
}

TEST_F(WindowTest, MovesRunAtOnceWithoutRecognitionAndAMeetingInFlightIsNamed)
{
    auto& w = open("a");
    active = {"a"};
    w.audioPlayer().toggle(mix, "a");
    QCoro::waitFor(w.requestMove(WorkspaceID {"work"}));
    EXPECT_FALSE(w.movePending());
    EXPECT_EQ(w.moveError(), "\"Meeting a\" is still being processed. Finish or cancel it first.");
    EXPECT_EQ(w.audioPlayer().state(), MeetingAudioPlayer::State::idle);  // stopped before the attempt

    active.clear();
    w.dismissErrors();
    QCoro::waitFor(w.requestMove(WorkspaceID::personal()));  // already there: nothing, no message
    EXPECT_EQ(w.moveError(), "");
    QCoro::waitFor(w.requestMove(WorkspaceID {"work"}));
    EXPECT_EQ(w.moveError(), "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return closes->count() == 1; }, 10'000));
    EXPECT_TRUE(appToasts->hasCurrent());  // the move service announces on the application queue
}

TEST_F(WindowTest, ExportsEndInAToastOrAnAlert)
{
    auto& w = open("b");
    w.exportMeeting();  // b has neither summary nor transcript
    EXPECT_EQ(w.exportError(), "This meeting has no summary or transcript to export.");
    EXPECT_FALSE(w.toasts()->hasCurrent());

    auto& a = open("a");
    std::filesystem::create_directories(folder / "exports");
    a.exportMeeting();
    EXPECT_EQ(a.exportError(), "");
    ASSERT_TRUE(a.toasts()->hasCurrent());
    EXPECT_EQ(a.toasts()->message(), "Exported to ~/exports");
}

}  // namespace
