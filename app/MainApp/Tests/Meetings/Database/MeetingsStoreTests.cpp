#include "LogCapture.h"
#include "Meetings/Database/MeetingsStore.h"
#include "MeetingsTestSupport.h"
#include "Ops/OpsDatabase.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using meetingstest::at;
using meetingstest::file;
using meetingstest::meeting;

// Runs the event loop until `done` holds (or a generous limit passes).
bool spinUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}

class MeetingsStoreTest : public meetingstest::DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        ops = OpsDatabase::openInMemory().value();
        MeetingsStore::Providers providers {
            .outputDir = [] { return std::filesystem::path("/data/out"); },
            .activeStages = [this] { return live; },
            .depth = [] { return ProcessingDepth::protocolFull; },
            .workspace = [this] { return workspace; },
            .regeneratingSlugs = [this] { return regenerating; },
        };
        store = std::make_unique<MeetingsStore>(
            database, providers, ops, [](const std::filesystem::path&) { return std::expected<void, std::error_code> {}; },
            [this](const MeetingPurgeRequest& request) {
                purgedSlugs.push_back(request.slug);
                return purgeOutcome;
            },
            bus);
        QObject::connect(store.get(), &MeetingsStore::meetingsChanged, [this] { ++published; });
    }
    void TearDown() override
    {
        // A load still in flight finishes before the database goes.
        spinUntil([this] { return !store->isScanning(); });
        store.reset();
    }
    void load() { QCoro::waitFor(store->refresh()); }
    std::vector<std::string> slugs() const
    {
        std::vector<std::string> result;
        for (const MeetingRecord& record : store->meetings()) {
            result.push_back(record.slug);
        }
        return result;
    }
    std::string ladderOf(const std::string& slug) const
    {
        std::ostringstream out;
        out << store->record(slug).value().ladder;
        return out.str();
    }

    meetingstest::LogCapture log {"com.tallyhollow.MeetingsStore"};
    NotificationBus bus;
    std::shared_ptr<OpsDatabase> ops;
    std::map<std::string, MeetingLiveState> live;
    WorkspaceID workspace = WorkspaceID::personal();
    std::set<std::string> regenerating;
    MeetingPurgeOutcome purgeOutcome;
    std::vector<std::string> purgedSlugs;
    int published = 0;
    std::unique_ptr<MeetingsStore> store;
};

TEST_F(MeetingsStoreTest, ABurstOfTenChangeNotificationsCostsAtMostTwoLoads)
{
    add(meeting("A", "a"));
    QCoro::waitFor(store->ensureLoaded());
    ASSERT_TRUE(store->hasScanned());
    ASSERT_EQ(log.count("meetings_refresh loaded="), 1u);

    add(meeting("B", "b"));
    for (int i = 0; i < 10; ++i) {
        bus.post(i % 2 ? AppNotificationName::meetingsDidChange : AppNotificationName::meetingStagesDidChange);
    }
    EXPECT_TRUE(store->isScanning());
    ASSERT_TRUE(spinUntil([this] { return !store->isScanning(); }));

    const std::size_t loads = log.count("meetings_refresh loaded=") - 1;
    EXPECT_GE(loads, 1u);
    EXPECT_LE(loads, 2u);
    EXPECT_EQ(log.count("meetings_refresh coalesced=1"), 9u);
    EXPECT_EQ(slugs(), (std::vector<std::string> {"b", "a"}));
}

TEST_F(MeetingsStoreTest, NotificationsBeforeTheFirstLoadAreIgnored)
{
    add(meeting("A", "a"));
    bus.post(AppNotificationName::meetingsDidChange);
    QCoreApplication::processEvents();
    EXPECT_FALSE(store->isScanning());
    EXPECT_FALSE(store->hasScanned());
    EXPECT_TRUE(store->meetings().empty());

    QCoro::waitFor(store->ensureLoaded());
    EXPECT_EQ(slugs(), std::vector<std::string> {"a"});
    QCoro::waitFor(store->ensureLoaded());
    EXPECT_EQ(log.count("meetings_refresh loaded="), 1u);
    EXPECT_EQ(log.count("meetings_ensure_loaded skipped=already_scanned"), 1u);
}

TEST_F(MeetingsStoreTest, AnUnchangedLoadIsNotPublishedAgain)
{
    add(meeting("A", "a"));
    load();
    EXPECT_EQ(published, 1);
    load();
    EXPECT_EQ(published, 1);

    live["a"] = MeetingLiveState {MeetingStage::transcript, ProcessingHold::onBattery(), false};
    load();
    EXPECT_EQ(published, 2) << "a new live state alone is a change";
    EXPECT_EQ(store->record("a")->liveHold, ProcessingHold::onBattery());

    workspace = WorkspaceID {"work"};
    load();
    EXPECT_TRUE(store->meetings().empty()) << "only the active workspace is listed";
}

TEST_F(MeetingsStoreTest, LaddersUseTheJournalRegenerationsAndTheLanguageRule)
{
    MeetingRow summarised = meeting("S", "summarised");
    summarised.transcriptMD = "T";
    summarised.protocolMD = "# Summary";
    summarised.protocolLanguage = "German";  // chosen, none applied yet
    summarised.opsKey = "ops-s";
    add(summarised, {file("S", ArtifactKind::mix, "r/s_mix.wav")});
    MeetingRow plain = meeting("P", "plain");
    plain.transcriptMD = "T";
    plain.opsKey = "ops-p";
    add(plain, {file("P", ArtifactKind::mix, "r/p_mix.wav")});
    sql("INSERT INTO diarization_segment VALUES ('S', 0, 'single', 0, 1, 'S1'), ('P', 0, 'single', 0, 1, 'S1')");
    ASSERT_TRUE(ops->markStageFailed("ops-p", MeetingStage::protocolDoc, MeetingStageFailure::inputUnavailable,
                                     at(1'700'000'000)));

    load();
    EXPECT_EQ(ladderOf("summarised"),
              "[ recording=done transcript=done speakers=done protocol=stale reasons=4 ]");
    EXPECT_EQ(ladderOf("plain"),
              "[ recording=done transcript=done speakers=done protocol=failed(inputUnavailable) ]");

    regenerating = {"summarised", "plain"};
    load();
    EXPECT_EQ(ladderOf("summarised"), "[ recording=done transcript=done speakers=done protocol=running ]");
    EXPECT_TRUE(store->record("summarised")->summaryUpdateRunning);
    EXPECT_EQ(ladderOf("plain"), "[ recording=done transcript=done speakers=done protocol=running ]");
    EXPECT_FALSE(store->record("plain")->summaryUpdateRunning) << "no summary yet: nothing is being updated";
}

TEST_F(MeetingsStoreTest, EachRecordGetsItsOwnFilesInTheDatabasesOrder)
{
    // Two mix files: the first in the primary key's order is the one played.
    add(meeting("A", "two-mixes"), {file("A", ArtifactKind::mix, "r/b.wav"), file("A", ArtifactKind::mix, "r/a.wav")});
    add(meeting("B", "mic-only"), {file("B", ArtifactKind::mic, "r/b_mic.wav")});
    add(meeting("C", "no-files"));
    add(meeting("D", "offloaded"), {file("D", ArtifactKind::mix, "r/d.wav", "nas")});
    MeetingRow elsewhere = meeting("E", "elsewhere");
    elsewhere.workspaceID = "work";
    add(elsewhere, {file("E", ArtifactKind::mix, "r/e.wav")});

    load();
    struct Case {
        const char* slug;
        bool hasAudio;
        std::optional<std::filesystem::path> mixURL;
    };
    const Case cases[] = {
        {"two-mixes", true, "/data/out/r/a.wav"},
        {"mic-only", true, std::nullopt},
        {"no-files", false, std::nullopt},
        {"offloaded", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slug);
        const auto record = store->record(c.slug);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->hasAudio, c.hasAudio);
        EXPECT_EQ(record->mixURL, c.mixURL);
    }
    EXPECT_FALSE(store->record("elsewhere")) << "another workspace's meeting";

    workspace = WorkspaceID {"work"};
    load();
    ASSERT_TRUE(store->record("elsewhere"));
    EXPECT_EQ(store->record("elsewhere")->mixURL, std::optional<std::filesystem::path>("/data/out/r/e.wav"));
}

TEST_F(MeetingsStoreTest, DeletingReportsWhatThePurgeDid)
{
    add(meeting("A", "a", "Standup"));
    load();
    const MeetingRecord record = store->record("a").value();

    live["a"] = MeetingLiveState {MeetingStage::transcript, std::nullopt, false};
    QCoro::waitFor(store->deleteMeeting(record));
    EXPECT_EQ(store->lastError(), "\"Standup\" is still being processed. Try again when it finishes.");
    EXPECT_TRUE(purgedSlugs.empty());
    live.clear();

    struct Case {
        MeetingPurgeOutcome outcome;
        std::optional<std::string> lastError;
    };
    const Case cases[] = {
        {{0, 0, true, false}, "Couldn't read this meeting's file list. Nothing was deleted."},
        {{0, 0, false, true}, "Couldn't delete this meeting. Nothing was removed."},
        {{5, 2, false, false}, "Deleted, but 2 file(s) couldn't be removed yet. Tallyhollow will retry them."},
        {{5, 0, false, false}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastError.value_or("success"));
        purgeOutcome = c.outcome;
        QCoro::waitFor(store->deleteMeeting(record));
        EXPECT_EQ(store->lastError(), c.lastError);
    }
    EXPECT_EQ(purgedSlugs, std::vector<std::string>(4, "a"));
}

TEST_F(MeetingsStoreTest, RenamingTrimsRefusesBlanksAndReportsAVanishedMeeting)
{
    add(meeting("A", "a", "Old"));
    load();
    const MeetingRecord record = store->record("a").value();

    QCoro::waitFor(store->rename(record, " \n\t "));
    EXPECT_EQ(store->record("a")->title, "Old");

    QCoro::waitFor(store->rename(record, "  New title\n"));
    EXPECT_EQ(store->record("a")->title, "New title") << "renamed and reloaded";
    EXPECT_EQ(database->meetingBySlug("a").value()->title, "New title");
    EXPECT_FALSE(store->lastError());

    sql("DELETE FROM meeting");
    QCoro::waitFor(store->rename(record, "Again"));
    EXPECT_EQ(store->lastError(), "Couldn't rename the meeting. Try again.");
    QCoro::waitFor(store->rename(record, "   "));
    EXPECT_EQ(store->lastError(), "Couldn't rename the meeting. Try again.") << "a blank title leaves the error";
}

TEST_F(MeetingsStoreTest, RegisteredFilesAreEachFileOnce)
{
    // Files come in the order the database reads them (by kind here): mic before mix.
    add(meeting("A", "a"), {file("A", ArtifactKind::mix, "a.wav"), file("A", ArtifactKind::mic, "x/../a.wav"),
                            file("A", ArtifactKind::app, "app.wav")});
    const auto files = MeetingsStore::registeredFiles("a", *database, "/data/out").value();
    EXPECT_EQ(files, (std::vector<std::filesystem::path> {"/data/out/app.wav", "/data/out/x/../a.wav"}))
        << "one file once, in the first spelling, as resolved";
    EXPECT_TRUE(MeetingsStore::registeredFiles("missing", *database, "/data/out").value().empty());
}

}  // namespace
