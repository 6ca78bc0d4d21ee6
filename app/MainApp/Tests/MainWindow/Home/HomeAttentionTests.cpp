#include "MainWindow/Home/HomeAttention.h"
#include "MainWindow/Home/HomeCardsPresentation.h"

#include <gtest/gtest.h>

namespace {

using Step = MeetingStageLadder::Step;
using S = MeetingStageStatus;

MeetingRecord attentionMeeting(std::string slug, int day, std::vector<Step> steps, std::vector<std::string> warnings = {})
{
    MeetingRecord record;
    record.slug = std::move(slug);
    record.title = record.slug;
    record.startedAt = jsonenc::Timestamp(std::chrono::days(20'000 + day));
    record.ladder.steps = std::move(steps);
    record.warnings = std::move(warnings);
    return record;
}

std::vector<Step> settledThen(MeetingStage stage, S status)
{
    std::vector<Step> steps;
    for (const auto s : allMeetingStages) {
        steps.push_back({s, s == stage ? status : S::done()});
    }
    return steps;
}

std::vector<std::string> slugsAndLabels(const std::vector<HomeAttention::Item>& items)
{
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.record.slug + ": " + item.reason.label());
    return out;
}

TEST(HomeAttention, SelectionOrderAndLabels)
{
    const auto failedOld = attentionMeeting("failed-old", 0, settledThen(MeetingStage::transcript, S::failed(MeetingStageFailure::interrupted)));
    const auto failedNew = attentionMeeting("failed-new", 5, settledThen(MeetingStage::protocolDoc, S::failed(MeetingStageFailure::unknown)), {"w"});
    const auto failedSameDay = attentionMeeting("failed-same", 5, settledThen(MeetingStage::protocolDoc, S::failed(MeetingStageFailure::emptyTranscript)));
    const auto stale = attentionMeeting("stale", 7, settledThen(MeetingStage::protocolDoc, S::stale()));
    const auto warned = attentionMeeting("warned", 6, settledThen(MeetingStage::protocolDoc, S::done()), {"Mic was silent", "x"});
    const auto runningWithWarning = attentionMeeting("running", 4, settledThen(MeetingStage::protocolDoc, S::running()), {"Low disk"});
    const auto heldQuiet = attentionMeeting("held", 4, settledThen(MeetingStage::protocolDoc, S::held(ProcessingHold::onBattery())));
    const auto clean = attentionMeeting("clean", 3, settledThen(MeetingStage::protocolDoc, S::off()));
    auto live = attentionMeeting("live", 9, settledThen(MeetingStage::transcript, S::failed(MeetingStageFailure::unknown)));
    live.liveStage = MeetingStage::transcript;
    auto naming = attentionMeeting("naming", 8, settledThen(MeetingStage::speakers, S::waiting()));
    naming.liveStage = MeetingStage::speakers;
    naming.liveAwaitingNames = true;

    const auto items = HomeAttention::items(
        {warned, failedOld, stale, failedNew, failedSameDay, runningWithWarning, heldQuiet, clean, live, naming});
    EXPECT_EQ(slugsAndLabels(items), (std::vector<std::string> {
                                         "failed-new: Summary failed",
                                         "failed-same: No speech detected",
                                         "failed-old: Stopped at transcript",
                                         "naming: Waiting for names",
                                         "stale: No summary yet",
                                         "warned: Mic was silent",
                                         "running: Low disk",
                                     }));
    EXPECT_TRUE(HomeAttention::items({}).empty());
}

TEST(HomeAttentionCard, RowsShowAllAndBackfill)
{
    std::vector<HomeAttention::Item> items;
    for (int i = 0; i < 4; ++i) {
        const auto record = attentionMeeting("m" + std::to_string(i), i, settledThen(MeetingStage::protocolDoc, S::available()));
        items.push_back({record, HomeAttention::Reason {record.ladder.steps.back()}});
    }
    const std::vector<HomeAttention::Item> three(items.begin(), items.begin() + 3);
    struct Case {
        const char* name;
        std::vector<HomeAttention::Item> items;
        std::optional<HomeBackfillState> backfill;
        std::size_t rows;
        std::optional<std::string> showAll;
        std::optional<std::string> generate;
        std::optional<std::string> progress;
    };
    const Case cases[] = {
        {"three items, no backfill", three, std::nullopt, 3, std::nullopt, std::nullopt, std::nullopt},
        {"four items", items, HomeBackfillState {std::nullopt, 1}, 3, "Show All 4 in Meetings", std::nullopt, std::nullopt},
        {"two candidates", three, HomeBackfillState {std::nullopt, 2}, 3, std::nullopt, "Generate 2 missing summaries",
         std::nullopt},
        {"running replaces the offer", three, HomeBackfillState {HomeBackfillState::Progress {1, 3}, 5}, 3, std::nullopt,
         std::nullopt, "Generating summaries \u00B7 1 of 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto card = HomeAttentionCardPresentation::make(c.items, c.backfill);
        EXPECT_EQ(card.rows.size(), c.rows);
        EXPECT_EQ(card.showAllTitle, c.showAll);
        EXPECT_EQ(card.generateTitle, c.generate);
        EXPECT_EQ(card.backfillLine, c.progress);
    }
    const auto card = HomeAttentionCardPresentation::make(items, std::nullopt);
    EXPECT_EQ(card.rows[0].objectName, "home-attention-m0");
    EXPECT_EQ(card.rows[0].meta.rfind("No summary yet \u00B7 ", 0), 0u) << card.rows[0].meta;
}

TEST(HomeInsightsCard, TilesFollowWhatIsKnown)
{
    HomeWeekStats::Stats week;
    week.meetingCount = 2;
    struct Case {
        const char* name;
        HomeWeekStats::Stats week;
        HomeDictionaryInsight dictionary;
        std::vector<std::string> titles;
        bool review;
    };
    const Case cases[] = {
        {"week only", week, {}, {"This Week"}, false},
        {"terms only", {}, {3, {}}, {"Dictionary"}, false},
        {"corrections without terms offer review", {}, {0, {{"teh", "the", 2}}}, {"Dictionary"}, true},
        {"both", week, {1, {}}, {"This Week", "Dictionary"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tiles = HomeInsightsCard::tiles(c.week, c.dictionary);
        std::vector<std::string> titles;
        for (const auto& tile : tiles) titles.push_back(tile.title);
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(tiles.back().offersReview, c.review);
    }
    EXPECT_EQ(HomeSearchBar::label(std::nullopt), "Search your meetings");
    EXPECT_EQ(HomeSearchBar::label(std::string("Client work")), "Search in Client work");
}

}  // namespace
