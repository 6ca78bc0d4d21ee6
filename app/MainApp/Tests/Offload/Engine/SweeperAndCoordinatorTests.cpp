// The keep rule's automatic moves, and what the user asks of one meeting or a few.
#include "Offload/Engine/AudioTransferQueue.h"
#include "Offload/Engine/OffloadCoordinator.h"
#include "Offload/Engine/OffloadSweeper.h"

#include "Meetings/Database/MeetingRecord.h"
#include "OffloadTestSupport.h"

#include <gtest/gtest.h>

using namespace offloadtest;

namespace {

// Wakes by hand; remembers each wait asked for.
class HandSleeper final : public RetentionSleeper {
public:
    std::vector<std::chrono::seconds> waits;
    std::function<void()> pending;
    void sleep(std::chrono::seconds delay, std::function<void()> woke) override
    {
        waits.push_back(delay);
        pending = std::move(woke);
    }
    void cancel() override { pending = {}; }
    void wake()
    {
        auto woke = std::move(pending);
        pending = {};
        if (woke) woke();
    }
};

RetentionPolicy movePolicy(RecordingsKeepMode mode, int days, int count)
{
    RetentionPolicy policy;
    policy.recordingsThenAction = RecordingsThenAction::move;
    policy.recordingsKeepMode = mode;
    policy.audioDays = days;
    policy.recordingsKeepCount = count;
    return policy;
}

struct SweeperTest : ::testing::Test {
    Library library;
    AudioTransferQueue queue;
    RetentionPolicy policy = movePolicy(RecordingsKeepMode::byCount, 7, 0);
    std::optional<std::string> activeID = "D1";
    std::shared_ptr<FolderStandIn> volume = std::make_shared<FolderStandIn>(library.folder / "Volume");
    jsonenc::Timestamp now = at(100 * 86'400);
    HandSleeper* sleeper = nullptr;
    std::unique_ptr<OffloadSweeper> sweeper;
    std::vector<std::string> toasts;
    int changes = 0;

    void SetUp() override
    {
        auto hand = std::make_unique<HandSleeper>();
        sleeper = hand.get();
        sweeper = std::make_unique<OffloadSweeper>(
            library.db, library.storeDir, [this] { return policy; }, [this] { return activeID; },
            [this](const std::string& id) { return id == "D1" ? DestinationPtr(volume) : DestinationPtr(); }, queue,
            [this] { return now; }, std::move(hand));
        sweeper->onSuccessfulMove = [this](const std::string& name) { toasts.push_back("Recordings moved to " + name + "."); };
        sweeper->meetingsDidChange = [this] { ++changes; };
        sweeper->setKeyProvider(storetest::keyed(library.key));
    }

    OffloadSweeper::Report run()
    {
        QCoro::waitFor(sweeper->sweepNow(true));
        return sweeper->lastReport().value();
    }
};

}  // namespace

TEST_F(SweeperTest, WhichMeetingsTheKeepRuleLetsGo)
{
    const std::int64_t day = 86'400;
    // Newest first: c (day 99), b (day 90), a (day 10).
    library.addMeeting("a", 10 * day, {ArtifactKind::mix});
    library.addMeeting("b", 90 * day, {ArtifactKind::mix});
    library.addMeeting("c", 99 * day, {ArtifactKind::mix});
    struct Case {
        const char* name;
        RetentionPolicy policy;
        std::vector<std::string> eligible;
    };
    const Case cases[] = {
        {"keep none", movePolicy(RecordingsKeepMode::byCount, 7, 0), {"c", "b", "a"}},
        {"keep the newest", movePolicy(RecordingsKeepMode::byCount, 7, 1), {"b", "a"}},
        {"keep more than there are", movePolicy(RecordingsKeepMode::byCount, 7, 5), {}},
        {"0 days count as 1", movePolicy(RecordingsKeepMode::byAge, 0, 0), {"b", "a"}},
        {"a start at the cutoff stays", movePolicy(RecordingsKeepMode::byAge, 10, 0), {"a"}},
        {"200 days count as 90", movePolicy(RecordingsKeepMode::byAge, 200, 0), {}},
        {"89 days", movePolicy(RecordingsKeepMode::byAge, 89, 0), {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto meetings = OffloadEligibility::eligibleMeetings(*library.db, c.policy, now);
        ASSERT_TRUE(meetings);
        std::vector<std::string> ids;
        for (const auto& m : *meetings) ids.push_back(m.id);
        EXPECT_EQ(ids, c.eligible);
    }
    EXPECT_EQ(OffloadEligibility::ageCutoff(movePolicy(RecordingsKeepMode::byAge, 200, 0), now), at(10 * day));
}

TEST_F(SweeperTest, ARunReportsWhatItMovedAndWhyItDidNot)
{
    policy.recordingsThenAction = RecordingsThenAction::deleteAudio;
    EXPECT_EQ(run(), (OffloadSweeper::Report {0, 0, "Automatic moves are off."}));
    EXPECT_TRUE(sweeper->lastRunAt().has_value());
    policy.recordingsThenAction = RecordingsThenAction::move;
    activeID.reset();
    EXPECT_EQ(run(), (OffloadSweeper::Report {0, 0, "Connect a destination to resume automatic moves."}));
    activeID = "D1";
    EXPECT_EQ(run(), (OffloadSweeper::Report {0, 0, std::nullopt}));
    EXPECT_EQ(changes, 1) << "posted when nothing was eligible";
    EXPECT_TRUE(toasts.empty());

    library.addMeeting("a", 1000, {ArtifactKind::mix, ArtifactKind::mic});
    library.addMeeting("b", 2000, {ArtifactKind::mix});
    EXPECT_EQ(run(), (OffloadSweeper::Report {3, 0, std::nullopt}));
    EXPECT_EQ(toasts, (std::vector<std::string> {"Recordings moved to Archive."}));
    EXPECT_EQ(sweeper->currentReport(), (OffloadSweeper::Report {3, 0, std::nullopt}));
    policy.recordingsKeepCount = 1;
    EXPECT_FALSE(sweeper->currentReport()) << "a changed rule hides the old report";
}

TEST_F(SweeperTest, AFailureSomewhereMeansNoToast)
{
    const auto files = library.addMeeting("a", 1000, {ArtifactKind::mix, ArtifactKind::mic});
    library.addMeeting("b", 2000, {ArtifactKind::mix});
    AudioFileUse::Lease playing(library.localPath(files[0]));
    EXPECT_EQ(run(), (OffloadSweeper::Report {2, 1, "This recording is in use. Try again when playback or processing finishes."}));
    EXPECT_TRUE(toasts.empty());
}

TEST_F(SweeperTest, TheScheduleWaits45SecondsThenAWholeIntervalAfterEachRun)
{
    sweeper->startPeriodicSweeps();
    EXPECT_EQ(sleeper->waits, (std::vector<std::chrono::seconds> {std::chrono::seconds(45)}));
    // Move Now inside the first wait runs at once; the schedule's own run follows when it wakes.
    QCoro::waitFor(sweeper->sweepNow(true));
    const auto firstRun = sweeper->lastRunAt();
    EXPECT_TRUE(firstRun);
    sleeper->wake();
    ASSERT_TRUE(waitUntil([&] { return sleeper->waits.size() == 2; }));
    EXPECT_EQ(sleeper->waits.back(), std::chrono::seconds(21'600));
    sleeper->wake();
    ASSERT_TRUE(waitUntil([&] { return sleeper->waits.size() == 3; }));
    EXPECT_EQ(sleeper->waits.back(), std::chrono::seconds(21'600));
}

namespace {

struct CoordinatorTest : ::testing::Test {
    Library library;
    AudioTransferQueue queue;
    std::optional<std::string> activeID = "D1";
    std::shared_ptr<FolderStandIn> volume = std::make_shared<FolderStandIn>(library.folder / "Volume");
    std::vector<std::string> toasts;
    std::vector<std::string> exported;
    std::unique_ptr<OffloadCoordinator> coordinator;

    void SetUp() override
    {
        OffloadDestinationRow row {"D1", "external", "Archive", "{}", at(1), at(1)};
        ASSERT_TRUE(library.db->upsertOffloadDestination(row));
        OffloadPlayback playback;
        playback.destinations = [this](const std::string& id) -> std::expected<DestinationPtr, DestinationError> {
            return id == "D1" ? DestinationPtr(volume) : DestinationPtr();
        };
        playback.db = library.db;
        playback.storeDir = library.storeDir;
        playback.keyProvider = storetest::keyed(library.key);
        playback.queue = &queue;
        coordinator = std::make_unique<OffloadCoordinator>(
            playback, [this] { return activeID; }, [this](const std::string& text) { toasts.push_back(text); },
            [this](MeetingRecord record) -> QCoro::Task<> {
                exported.push_back(record.slug);
                co_return;
            });
    }

    static MeetingRecord record(const std::string& id, MeetingAudioLocation location = MeetingAudioLocation::local())
    {
        MeetingRecord r;
        r.slug = id + "-slug";
        r.audioLocation = std::move(location);
        return r;
    }

    void waitForToasts(std::size_t count)
    {
        ASSERT_TRUE(waitUntil([&] { return toasts.size() >= count && coordinator->activity().empty(); }, 30'000));
    }
};

}  // namespace

TEST_F(CoordinatorTest, MoveNowCountsOnlyMeetingsWithRecordingsHere)
{
    library.addMeeting("a", 1000, {ArtifactKind::mix});
    library.addMeeting("b", 1000, {ArtifactKind::mix});
    library.addMeeting("c", 1000, {});
    coordinator->moveNow({record("a"), record("b"), record("c")});
    coordinator->moveNow({record("a")});  // already under way: skipped
    waitForToasts(2);
    EXPECT_EQ(toasts, (std::vector<std::string> {"Moved: 0 meetings. Incomplete: 0. Canceled: 0. ",
                                                 "Moved: 2 meetings. Incomplete: 0. Canceled: 0. "}));
    EXPECT_FALSE(fs::exists(library.storeDir / "a/a_mix.wav"));

    // A file in use: incomplete, with its sentence.
    const auto files = library.addMeeting("d", 1000, {ArtifactKind::mix});
    AudioFileUse::Lease playing(library.localPath(files[0]));
    coordinator->moveNow({record("d")});
    waitForToasts(3);
    EXPECT_EQ(toasts.back(), "Moved: 0 meetings. Incomplete: 1. Canceled: 0. This recording is in use. Try again when "
                             "playback or processing finishes.");
}

TEST_F(CoordinatorTest, WithoutAnActiveDestinationNothingMoves)
{
    library.addMeeting("a", 1000, {ArtifactKind::mix});
    activeID.reset();
    coordinator->moveNow({record("a")});
    waitForToasts(1);
    EXPECT_EQ(toasts, (std::vector<std::string> {"Connect a destination in Settings before moving recordings."}));
    EXPECT_TRUE(fs::exists(library.storeDir / "a/a_mix.wav"));
}

TEST_F(CoordinatorTest, DownloadThenExportAndTheMenusFacts)
{
    library.addMeeting("a", 1000, {ArtifactKind::mix});
    coordinator->moveNow({record("a")});
    waitForToasts(1);
    const auto moved = library.db->offloadedAudioArtifacts("a").value().at(0);
    const MeetingRecord away = record("a", MeetingAudioLocation::offloaded("D1", *moved.remoteKey));

    const auto menu = QCoro::waitFor(coordinator->recordingMenu(away));
    EXPECT_FALSE(menu.canMove);
    EXPECT_EQ(menu.destinationName, std::nullopt);
    EXPECT_FALSE(menu.needsDestination);
    EXPECT_FALSE(menu.canDownload) << "a volume reads in place: no Download, yet Export still fetches";
    EXPECT_TRUE(menu.canExport);

    coordinator->download(away);
    coordinator->download(away);  // already downloading: nothing
    waitForToasts(2);
    EXPECT_EQ(toasts.back(), "Downloaded. The local copy expires 6 hours after its last use.");
    EXPECT_EQ(toasts.size(), 2u);
    coordinator->exportRecording(away);
    ASSERT_TRUE(waitUntil([&] { return !exported.empty() && coordinator->activity().empty(); }));
    EXPECT_EQ(exported, (std::vector<std::string> {"a-slug"}));
    EXPECT_EQ(toasts.size(), 2u) << "the export reports by itself";

    // Local recordings with no destination offer to set one up.
    activeID.reset();
    EXPECT_EQ(OffloadCoordinator::menuFor(record("x"), {std::nullopt, true, std::nullopt}),
              (OffloadCoordinator::RecordingMenu {false, std::nullopt, true, false, true}));
    EXPECT_EQ(OffloadCoordinator::menuFor(record("x", MeetingAudioLocation::absent()), {}),
              OffloadCoordinator::RecordingMenu {});
}

TEST_F(CoordinatorTest, DisconnectCancelsTheMovesBoundToIt)
{
    library.addMeeting("a", 1000, {ArtifactKind::mix, ArtifactKind::mic});
    // Both slots busy, so the move waits in the queue when the destination goes.
    ASSERT_TRUE(QCoro::waitFor(queue.acquire("/x/1", false, {})));
    ASSERT_TRUE(QCoro::waitFor(queue.acquire("/x/2", false, {})));
    coordinator->moveNow({record("a")});
    ASSERT_TRUE(waitUntil([&] { return queue.waitingCount() == 1; }));
    coordinator->disconnect("D1");
    waitForToasts(1);
    EXPECT_EQ(toasts, (std::vector<std::string> {"Moved: 0 meetings. Incomplete: 0. Canceled: 1. "}));
    EXPECT_TRUE(library.db->pendingAudioTransfers().value().empty());
    queue.release("/x/1");
    queue.release("/x/2");
}

TEST_F(CoordinatorTest, TheResumeAtLaunchShowsWhatIsLeft)
{
    const auto files = library.addMeeting("a", 1000, {ArtifactKind::mix});
    ASSERT_TRUE(library.db->beginAudioTransfers(files, std::string("GONE")));
    coordinator->resumePendingTransfers();
    ASSERT_TRUE(waitUntil([&] { return !coordinator->isResuming(); }));
    EXPECT_EQ(toasts, (std::vector<std::string> {
                          "Unfinished moves: 1. Check the destination and retry from the meeting\u2019s Recording menu."}));
}

TEST(CacheSweeperSchedule, APassAtStartEveryMinuteAfterAndOnEachWake)
{
    Library library;
    auto hand = std::make_unique<HandSleeper>();
    HandSleeper* sleeper = hand.get();
    SleepWakeWatcher wake(QDBusConnection(QStringLiteral("none")));
    OffloadPlayback playback;
    playback.db = library.db;
    playback.storeDir = library.storeDir;
    OffloadCacheSweeper cache(playback, std::move(hand), &wake);
    int passes = 0;
    QObject::connect(&cache, &OffloadCacheSweeper::passFinished, [&] { ++passes; });

    Q_EMIT wake.woke();  // before start: nothing
    cache.start();
    ASSERT_TRUE(waitUntil([&] { return passes == 1 && !sleeper->waits.empty(); }));
    EXPECT_EQ(sleeper->waits, (std::vector<std::chrono::seconds> {std::chrono::seconds(60)}));
    Q_EMIT wake.woke();
    ASSERT_TRUE(waitUntil([&] { return passes == 2; }));
    sleeper->wake();
    ASSERT_TRUE(waitUntil([&] { return passes == 3 && sleeper->waits.size() == 2; }));
}
