// Home over real pieces: an encrypted meetings database, the processing queue and the settings
// file.
#include "MainWindow/Home/UI/HomeInsightsStore.h"
#include "MainWindow/Home/UI/HomeSectionModel.h"
#include "Ops/OpsDatabase.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Pipeline/Queue/PipelineRecords.h"
#include "Settings/Store/AppSettings.h"

#include "EventLoopWait.h"
#include "HeldDatabaseQueue.h"
#include "MeetingsTestSupport.h"
#include "SettingsTestSupport.h"
#include "TemporaryFolder.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using namespace meetingstest;

class HomeOnRealStores : public ::testing::Test {
protected:
    void SetUp() override
    {
        const MeetingsDatabase::DatabaseKey key {9, 1, 8, 2, 7, 3};
        auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
        ASSERT_TRUE(opened) << opened.error();
        database = *opened;
        exec(*database, "INSERT INTO workspace VALUES ('work', 'Work', 'blue', 1, '2024-01-01 00:00:00.000', "
                        "'2024-01-01 00:00:00.000')");
        settings = settingsFolder.openSettings();
    }

    void addTerm(const std::string& id, const std::string& workspace)
    {
        exec(*database, "INSERT INTO terminology_entry (id, canonical_text, is_enabled, created_at, updated_at, "
                        "workspace_id) VALUES ('" + id + "', '" + id + "', 1, '2024-01-01 00:00:00.000', "
                        "'2024-01-01 00:00:00.000', '" + workspace + "')");
    }

    // A meeting whose transcript carries the user's correction of "teh" into "the".
    void addCorrectedMeeting(const std::string& id)
    {
        const std::string slug = "s" + id;
        ASSERT_TRUE(database->upsert(meeting(id, slug), {}, {turn(id, 0, "Ann", "teh")}, {}, {}, {}, std::nullopt));
        TranscriptCorrectionRow row;
        row.id = "c" + id;
        row.meetingID = id;
        row.originalText = "teh";
        row.replacementText = "the";
        row.sourceUTF16Length = 3;
        row.correctedUTF16Length = 3;
        row.createdAt = at(1000);
        const auto written = database->replaceTranscript(slug, "t", {turn(id, 0, "Ann", "the")}, {row}, std::nullopt, true, at(2000));
        ASSERT_TRUE(written && *written);
    }

    std::unique_ptr<HomeSectionModel> makeHome(PipelineQueue* queue = nullptr)
    {
        HomeSectionServices services;
        services.settings = settings.get();
        services.database = database;
        services.queue = queue;
        return std::make_unique<HomeSectionModel>(std::move(services));
    }

    TemporaryFolder folder;
    SettingsFolder settingsFolder;
    std::shared_ptr<MeetingsDatabase> database;
    std::unique_ptr<AppSettings> settings;
};

TEST_F(HomeOnRealStores, InsightFollowsCorrectionsAndTheActiveWorkspacesTerms)
{
    addTerm("Kubernetes", "personal");
    addTerm("Grafana", "work");
    addTerm("Loki", "work");
    addCorrectedMeeting("M1");
    addCorrectedMeeting("M2");

    auto home = makeHome();
    auto* store = home->insights();
    ASSERT_TRUE(waitUntil([&] { return !store->isLoading() && store->insight().terminologyCount == 1; }));
    EXPECT_EQ(store->insight().repeatedCorrections, (std::vector<RepeatedCorrection> {{"teh", "the", 2}}));
    EXPECT_EQ(store->insight().headline(), "1 correction to remember");
    ASSERT_EQ(home->insightTiles().size(), 1);
    EXPECT_EQ(home->insightTiles()[0].toMap()["detail"].toString(), QString::fromUtf8("\"teh\" \u2192 \"the\" in 2 meetings"));

    // Switching workspace reloads on its own; only the term count follows the workspace.
    ASSERT_TRUE(settings->setActiveWorkspaceID(QStringLiteral("work")));
    ASSERT_TRUE(waitUntil([&] { return !store->isLoading() && store->insight().terminologyCount == 2; }));
    EXPECT_EQ(store->insight().repeatedCorrections.size(), 1u);

    // Reloading to the same insight announces nothing.
    QSignalSpy changed(store, &HomeInsightsStore::insightChanged);
    auto again = store->reload();
    ASSERT_TRUE(waitUntil([&] { return !store->isLoading(); }));
    EXPECT_EQ(changed.count(), 0);
}

// A reload asked for while one waits on the database runs after it, so the newest workspace's
// count is what stays on screen.
TEST_F(HomeOnRealStores, ReloadDuringALoadRunsAgainAfterIt)
{
    addTerm("Kubernetes", "personal");
    addTerm("Grafana", "work");
    addTerm("Loki", "work");
    WorkspaceID active = WorkspaceID::personal();
    HomeInsightsStore store(database, [&] { return active; });
    QSignalSpy changed(&store, &HomeInsightsStore::insightChanged);
    {
        HeldDatabaseQueue held(database->queue());
        auto first = store.reload();
        EXPECT_TRUE(store.isLoading());
        active = WorkspaceID {"work"};
        auto second = store.reload();
        EXPECT_TRUE(second.isReady());  // taken over by the running one
        EXPECT_EQ(store.insight().terminologyCount, 0);
    }
    ASSERT_TRUE(waitUntil([&] { return !store.isLoading(); }));
    EXPECT_EQ(store.insight().terminologyCount, 2);
    EXPECT_GE(changed.count(), 1);
}

class HomeQueueCardOnRealQueue : public HomeOnRealStores {
protected:
    void SetUp() override
    {
        HomeOnRealStores::SetUp();
        ops = OpsDatabase::open(folder / "ops.sqlite").value();
        PipelineQueueConfig config;
        config.logDir = folder / "logs";
        config.ops = ops;
        config.meetings = database;
        config.terminalJobStore = std::make_shared<TerminalJobStore>(ops, database, 200);
        queue = std::make_unique<PipelineQueue>(std::move(config));
        queue->setHoldProvider([this] { return hold; });
    }

    QUuid add(const std::string& title, JobState state = JobState::waiting)
    {
        auto job = PipelineJob::make(title, "Chat", at(1'700'000'000));
        job.workspaceID = WorkspaceID::personal();
        job.state = state;
        EXPECT_TRUE(queue->enqueue(job));
        return job.id;
    }

    static QVariantMap rowOf(const QVariantMap& card, const QUuid& id)
    {
        for (const auto& row : card["rows"].toList()) {
            if (row.toMap()["id"] == id.toString(QUuid::WithoutBraces).toUpper()) return row.toMap();
        }
        return {};
    }

    static QStringList buttonsOf(const QVariantMap& row)
    {
        QStringList kinds;
        for (const auto& button : row["buttons"].toList()) kinds << button.toMap()["kind"].toString();
        return kinds;
    }

    std::shared_ptr<OpsDatabase> ops;
    std::unique_ptr<PipelineQueue> queue;
    std::optional<ProcessingHold> hold = ProcessingHold::onBattery();
};

TEST_F(HomeQueueCardOnRealQueue, ActionsReachTheQueue)
{
    const QUuid first = add("First");
    const QUuid second = add("Second");
    const QUuid third = add("Third");
    const QUuid finished = add("Finished", JobState::done);
    queue->refreshHold();
    auto home = makeHome(queue.get());
    auto* card = home->queueCard();
    EXPECT_EQ(home->cards().contains("processing"), true);

    auto shown = card->card();
    EXPECT_TRUE(shown["hasBanner"].toBool());
    EXPECT_EQ(shown["banner"].toMap()["body"].toString(),
              "3 meetings are saved and will be written up when your computer is plugged in.");
    EXPECT_EQ(buttonsOf(rowOf(shown, first)), (QStringList {"writeUpNow", "cancel"}));
    EXPECT_EQ(buttonsOf(rowOf(shown, finished)), (QStringList {"open", "dismiss"}));

    // Write Up Now lets one job through the hold; the others stay held.
    card->writeUpNow(first.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_FALSE(queue->isHeld(first));
    shown = card->card();
    EXPECT_EQ(buttonsOf(rowOf(shown, first)), QStringList {"cancel"});
    EXPECT_EQ(shown["banner"].toMap()["body"].toString(),
              "2 meetings are saved and will be written up when your computer is plugged in.");

    // Dismiss takes the finished job off the queue.
    card->dismissJob(finished.toString());
    EXPECT_EQ(queue->job(finished), std::nullopt);
    EXPECT_TRUE(rowOf(card->card(), finished).isEmpty());

    // Cancel of a waiting job.
    card->cancelJob(third.toString());
    EXPECT_TRUE(waitUntil([&] { return rowOf(card->card(), third).isEmpty() || !queue->job(third); }));

    // Write Up All Now releases everything held here.
    card->writeUpAllNow();
    EXPECT_FALSE(queue->isHeld(second));
    EXPECT_FALSE(card->card()["hasBanner"].toBool());
}

TEST_F(HomeQueueCardOnRealQueue, MoveToWorkspaceLeavesTheCardAndCountsElsewhere)
{
    hold.reset();
    const QUuid job = add("Lecture");
    auto workspaces = std::vector<WorkspaceRecord> {{WorkspaceID::personal(), "Personal"}, {WorkspaceID {"work"}, "Work"}};
    HomeSectionServices services;
    services.settings = settings.get();
    services.queue = queue.get();
    auto home = std::make_unique<HomeSectionModel>(std::move(services));
    auto* card = home->queueCard();
    // Without a workspaces store there is nowhere to move to.
    EXPECT_EQ(buttonsOf(rowOf(card->card(), job)), QStringList {"cancel"});

    card->moveJob(job.toString(), QStringLiteral("work"));
    ASSERT_TRUE(waitUntil([&] { return queue->job(job)->workspaceID == WorkspaceID {"work"}; }));
    EXPECT_TRUE(rowOf(card->card(), job).isEmpty());
    EXPECT_EQ(card->card()["elsewhereLine"].toString(), "1 more waiting in other workspaces");
}

TEST_F(HomeOnRealStores, SkippedAndHiddenTipsAreReadBackAfterARestart)
{
    auto home = makeHome();
    home->skipTip(QStringLiteral("search"));
    home->skipTip(QStringLiteral("search"));
    home->skipTip(QStringLiteral("notATip"));
    home->hideTips();
    home.reset();
    settings.reset();

    const auto reopened = settingsFolder.openSettings();
    EXPECT_EQ(reopened->homeTips().skipped, std::vector<std::string> {"search"});
    EXPECT_FALSE(reopened->homeTips().isEnabled);
}

}  // namespace
