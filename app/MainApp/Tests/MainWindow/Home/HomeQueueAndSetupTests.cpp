#include "MainWindow/Home/HomeQueueCardPresentation.h"
#include "MainWindow/Home/HomeSetupCardPresentation.h"

#include <gtest/gtest.h>

namespace {

using Button = HomeQueueCardPresentation::Button;
using BK = Button::Kind;

PipelineJob queueJob(JobState state, std::optional<std::string> workspace = std::nullopt, std::optional<std::string> slug = {})
{
    auto job = PipelineJob::make("Job", "Chat", jsonenc::Timestamp {});
    job.state = state;
    if (workspace) job.workspaceID = WorkspaceID {*workspace};
    job.namingSlug = std::move(slug);
    return job;
}

std::vector<BK> kinds(const HomeQueueCardPresentation::Row& row)
{
    std::vector<BK> out;
    for (const auto& button : row.buttons) out.push_back(button.kind);
    return out;
}

const std::vector<WorkspaceRecord> twoWorkspaces {{WorkspaceID::personal(), "Personal"}, {WorkspaceID {"client"}, "Client work"}};

TEST(HomeHoldBanner, TextsSymbolsAndVisibility)
{
    struct Case {
        const char* name;
        std::optional<ProcessingHold> hold;
        int count;
        std::optional<HomeHoldBannerPresentation> banner;
    };
    const Case cases[] = {
        {"no meetings held", ProcessingHold::onBattery(), 0, std::nullopt},
        {"no hold", std::nullopt, 3, std::nullopt},
        {"one on battery",
         ProcessingHold::onBattery(),
         1,
         HomeHoldBannerPresentation {"powerplug", "Writing up waits for power",
                                     "1 meeting is saved and will be written up when your computer is plugged in.", true}},
        {"twelve by heat",
         ProcessingHold::thermal(),
         12,
         HomeHoldBannerPresentation {"thermometer.high", "Computer is running hot",
                                     "12 meetings are saved and will continue when your computer cools down.", true}},
        {"low battery",
         ProcessingHold::lowBattery(7),
         2,
         HomeHoldBannerPresentation {"battery.25percent", "Battery is at 7%",
                                     "2 meetings are saved and will be written up when your computer is plugged in.", true}},
        {"power saver",
         ProcessingHold::lowPowerMode(),
         2,
         HomeHoldBannerPresentation {"battery.100percent.bolt", "Power Saver is on",
                                     "2 meetings are saved and will be written up when Power Saver turns off.", true}},
        {"locked offers no write-up",
         ProcessingHold::vaultLocked(),
         1,
         HomeHoldBannerPresentation {"lock.fill", "Your meetings are locked",
                                     "1 meeting is saved and will be written up when your meetings are unlocked.", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HomeHoldBannerPresentation::make(c.hold, c.count), c.banner);
    }
}

TEST(HomeQueueCard, ButtonsPerState)
{
    struct Case {
        const char* name;
        PipelineJob job;
        std::vector<BK> buttons;
    };
    const Case cases[] = {
        {"storing has none", queueJob(JobState::storing), {}},
        {"waiting but not movable", queueJob(JobState::waiting), {BK::cancel}},
        {"transcribing", queueJob(JobState::transcribing), {BK::cancel}},
        {"naming", queueJob(JobState::speakerNamingPending), {BK::reviewSpeakers, BK::dismiss}},
        {"done without slug has no Open", queueJob(JobState::done), {BK::dismiss}},
        {"done with slug", queueJob(JobState::done, std::nullopt, "weekly"), {BK::open, BK::dismiss}},
        {"failed", queueJob(JobState::error), {BK::dismiss}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HomeQueueCardPresentation::Facts facts;
        facts.jobs = {c.job};
        const auto card = HomeQueueCardPresentation::make(facts, WorkspaceID::personal(), twoWorkspaces, std::nullopt);
        ASSERT_EQ(card.rows.size(), 1u);
        EXPECT_EQ(kinds(card.rows[0]), c.buttons);
    }
}

TEST(HomeQueueCard, ARowTakesItsStoredMeetingsTitle)
{
    HomeQueueCardPresentation::Facts facts;
    facts.jobs = {queueJob(JobState::speakerNamingPending, std::nullopt, "weekly"),
                  queueJob(JobState::transcribing, std::nullopt, "not-stored-yet"), queueJob(JobState::waiting)};
    facts.meetingTitles = {{"weekly", "Budget review"}, {"other", "Other"}};
    const auto card = HomeQueueCardPresentation::make(facts, WorkspaceID::personal(), twoWorkspaces, std::nullopt);
    ASSERT_EQ(card.rows.size(), 3u);
    EXPECT_EQ(card.rows[0].title, "Budget review");  // renamed after it was queued
    EXPECT_EQ(card.rows[1].title, "Job");
    EXPECT_EQ(card.rows[2].title, "Job");
}

TEST(HomeQueueCard, HeldJobsAndWriteUpNow)
{
    const auto held = queueJob(JobState::waiting, "personal");
    const auto elsewhere = queueJob(JobState::waiting, "client");
    HomeQueueCardPresentation::Facts facts;
    facts.jobs = {held, elsewhere};
    facts.heldJobs = {held, elsewhere};
    facts.heldJobIDs = {held.id, elsewhere.id};
    facts.hold = ProcessingHold::onBattery();

    auto card = HomeQueueCardPresentation::make(facts, WorkspaceID::personal(), twoWorkspaces, HomeAskIndexProgress {12, 40});
    ASSERT_EQ(card.rows.size(), 1u);
    EXPECT_EQ(kinds(card.rows[0]), (std::vector<BK> {BK::writeUpNow, BK::cancel}));
    EXPECT_EQ(card.rows[0].buttons[0].objectName,
              "home-write-up-now-" + held.id.toString(QUuid::WithoutBraces).toUpper().toStdString());
    EXPECT_EQ(card.heldHere, std::vector<QUuid> {held.id});
    ASSERT_TRUE(card.banner);
    EXPECT_EQ(card.banner->body, "1 meeting is saved and will be written up when your computer is plugged in.");
    EXPECT_EQ(card.elsewhereLine, "1 more waiting in Client work");
    EXPECT_EQ(card.askIndexLine, "Indexing for Ask \u00B7 12 of 40");

    // A locked vault: the rows lose Write Up Now, the banner its button; the ids stay for the refusal.
    facts.hold = ProcessingHold::vaultLocked();
    card = HomeQueueCardPresentation::make(facts, WorkspaceID::personal(), twoWorkspaces, HomeAskIndexProgress {0, 0});
    EXPECT_EQ(kinds(card.rows[0]), (std::vector<BK> {BK::cancel}));
    EXPECT_FALSE(card.banner->offersWriteUpAll);
    EXPECT_EQ(card.heldHere.size(), 1u);
    EXPECT_EQ(card.askIndexLine, "Indexing for Ask \u00B7 0 of 0");
}

TEST(HomeQueueCard, MoveCandidates)
{
    const std::vector<WorkspaceRecord> onlyPersonal {{WorkspaceID::personal(), "Personal"}};
    struct Case {
        const char* name;
        PipelineJob job;
        bool movable;
        std::vector<WorkspaceRecord> workspaces;
        std::vector<std::string> targets;
    };
    const Case cases[] = {
        {"own workspace left out", queueJob(JobState::waiting, "personal"), true, twoWorkspaces, {"Client work"}},
        {"no workspace lists all", queueJob(JobState::waiting), true, onlyPersonal, {"Personal"}},
        {"only workspace is its own", queueJob(JobState::waiting, "personal"), true, onlyPersonal, {}},
        {"queue refuses the move", queueJob(JobState::waiting, "personal"), false, twoWorkspaces, {}},
        {"not waiting", queueJob(JobState::transcribing, "personal"), true, twoWorkspaces, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HomeQueueCardPresentation::Facts facts;
        facts.jobs = {c.job};
        if (c.movable) facts.movableJobIDs = {c.job.id};
        const auto card = HomeQueueCardPresentation::make(facts, WorkspaceID::personal(), c.workspaces, std::nullopt);
        std::vector<std::string> names;
        for (const auto& target : card.rows[0].moveTargets) names.push_back(target.name);
        EXPECT_EQ(names, c.targets);
        const auto shown = kinds(card.rows[0]);
        EXPECT_EQ(std::find(shown.begin(), shown.end(), BK::moveToWorkspace) != shown.end(), !c.targets.empty());
    }
}

TEST(HomeQueueCard, StageAverageKey)
{
    auto job = queueJob(JobState::diarizing);
    HomeQueueCardPresentation::Facts facts;
    facts.activeEngineTag = "parakeet";
    facts.usedDiarizerModes = {{job.id, DiarizerMode::sortformer}};
    facts.stageAverageByConfig = {{StageConfig {StageKind::diarizing, "parakeet", "sortformer"}, 42.0},
                                  {StageConfig {StageKind::diarizing, "parakeet", std::nullopt}, 7.0}};
    EXPECT_EQ(HomeQueueCardPresentation::stageAverage(job, facts), 42.0);
    facts.usedDiarizerModes.clear();
    EXPECT_EQ(HomeQueueCardPresentation::stageAverage(job, facts), 7.0);

    // A summary is timed under its provider, whatever speech engine and diarizer the job used.
    job.state = JobState::generatingProtocol;
    facts.usedDiarizerModes = {{job.id, DiarizerMode::sortformer}};
    facts.stageAverageByConfig[StageConfig {StageKind::generatingProtocol, "parakeet", "sortformer"}] = 99.0;
    facts.stageAverageByConfig[StageConfig {StageKind::generatingProtocol, "openAICompatible", std::nullopt}] = 3.0;
    EXPECT_EQ(HomeQueueCardPresentation::stageAverage(job, facts), std::nullopt) << "provider not known yet";
    facts.summaryProviders = {{job.id, "openAICompatible"}};
    EXPECT_EQ(HomeQueueCardPresentation::stageAverage(job, facts), 3.0);
    job.state = JobState::waiting;
    EXPECT_EQ(HomeQueueCardPresentation::stageAverage(job, facts), std::nullopt);
}

TEST(HomeSetupCard, RowsSymbolsAndButtons)
{
    using P = HomeSetupCardPresentation;
    using T = SetupTask;
    using St = SetupTaskStatus;
    const auto card = P::make({{{T::microphone, St::pending()},
                                {T::summaryModel, St::inProgress(0.3)},
                                {T::transcription, St::pending()},
                                {T::transferCode, St::failed("Keyring is closed")},
                                {T::firstMeeting, St::done()}},
                               1, 5});
    EXPECT_EQ(card.countText, "1 of 5 done");
    struct Expected {
        const char* symbol;
        P::Tone tone;
        std::optional<std::string> button;
        std::optional<std::string> detail;
    };
    const Expected expected[] = {
        {"microphone", P::Tone::orange, "Fix", "Right now your own words would be missing from the notes"},
        {"arrow.down.circle", P::Tone::secondary, std::nullopt, std::nullopt},
        {"text.bubble", P::Tone::secondary, std::nullopt, std::nullopt},
        {"exclamationmark.triangle", P::Tone::orange, "Set Up\u2026", "Keyring is closed"},
        {"checkmark.circle", P::Tone::green, std::nullopt, std::nullopt},
    };
    ASSERT_EQ(card.rows.size(), 5u);
    for (std::size_t i = 0; i < card.rows.size(); ++i) {
        SCOPED_TRACE(card.rows[i].title);
        EXPECT_EQ(card.rows[i].symbol, expected[i].symbol);
        EXPECT_EQ(card.rows[i].symbolTone, expected[i].tone);
        EXPECT_EQ(card.rows[i].buttonTitle, expected[i].button);
        EXPECT_EQ(card.rows[i].detail, expected[i].detail);
    }
    EXPECT_EQ(card.rows[0].buttonObjectName, "home-setup-microphone");
    EXPECT_EQ(card.rows[1].progress, 0.3);
    EXPECT_TRUE(card.rows[3].detailIsFailure);
    EXPECT_TRUE(card.rows[4].titleIsSecondary);

    // The transcription row never has a button, whatever its status.
    EXPECT_EQ(P::make({{{T::transcription, St::failed("x")}}, 0, 1}).rows[0].buttonTitle, std::nullopt);
    // Without a shipped summary model the row leads to choosing a provider: no empty download.
    const auto provider = P::make({{{T::summaryProvider, St::pending()}}, 0, 1}).rows[0];
    EXPECT_EQ(provider.title, "Choose who writes your summaries");
    EXPECT_EQ(provider.detail, "No summary model comes with this version");
    EXPECT_EQ(provider.buttonTitle, "Choose\u2026");
    EXPECT_EQ(provider.buttonObjectName, "home-setup-summaryProvider");
    // A microphone download in progress stays orange.
    EXPECT_EQ(P::make({{{T::microphone, St::inProgress(0.5)}}, 0, 1}).rows[0].symbolTone, P::Tone::orange);

    const auto empty = P::make(SetupChecklist {});
    EXPECT_EQ(empty.countText, "0 of 0 done");
    EXPECT_EQ(empty.progressTotal, 1);
    EXPECT_TRUE(empty.rows.empty());
}

}  // namespace
