#include "MainWindow/Home/HomeDictionaryInsight.h"
#include "MainWindow/Home/HomeWeekStats.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const jsonenc::Timestamp weekNow = jsonenc::Timestamp(std::chrono::milliseconds(1'780'000'000'000));

MeetingRecord weekMeeting(std::chrono::seconds ago, std::optional<double> duration = std::nullopt,
                          std::optional<std::string> app = std::nullopt,
                          std::optional<std::vector<std::string>> languages = std::nullopt)
{
    MeetingRecord record;
    record.slug = "m" + std::to_string(ago.count());
    record.startedAt = weekNow - ago;
    record.durationSeconds = duration;
    record.appName = std::move(app);
    record.languages = std::move(languages);
    return record;
}

TEST(HomeWeekStats, WindowIsStrictlyTheLastSevenDaysOfFinishedMeetings)
{
    auto live = weekMeeting(60s, 600);
    live.liveStage = MeetingStage::transcript;
    const auto stats = HomeWeekStats::compute(
        {weekMeeting(604'800s, 100), weekMeeting(604'799s, 30), live, weekMeeting(-3600s, 15)}, weekNow);
    // The one a second inside and the one dated in the future count; exactly seven days does not.
    EXPECT_EQ(stats.meetingCount, 2);
    EXPECT_EQ(stats.totalSeconds, 45);

    const auto empty = HomeWeekStats::compute({}, weekNow);
    EXPECT_EQ(empty, HomeWeekStats::Stats {});
    EXPECT_EQ(empty.summaryLine(), "0 meetings");
    EXPECT_EQ(empty.detailLine(), std::nullopt);
}

TEST(HomeWeekStats, SummaryLine)
{
    struct Case {
        int count;
        double seconds;
        const char* line;
    };
    const Case cases[] = {
        {1, 0, "1 meeting"},
        {2, 0, "2 meetings"},
        {4, 59.5, "4 meetings \u00B7 1 min"},
        {1, 3600, "1 meeting \u00B7 1:00 h"},
        {3, 45, "3 meetings \u00B7 45 s"},
        {3, 5400, "3 meetings \u00B7 1:30 h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        HomeWeekStats::Stats stats;
        stats.meetingCount = c.count;
        stats.totalSeconds = c.seconds;
        EXPECT_EQ(stats.summaryLine(), c.line);
    }
}

TEST(HomeWeekStats, BusiestAppAndLanguagesByFrequency)
{
    struct Case {
        const char* name;
        std::vector<MeetingRecord> meetings;
        std::optional<std::string> detail;
    };
    const Case cases[] = {
        {"tie between apps goes to code-point order",
         {weekMeeting(1s, 1, "B"), weekMeeting(2s, 1, "A"), weekMeeting(3s, 1, "B"), weekMeeting(4s, 1, "A")},
         "Mostly A"},
        {"languages most frequent first",
         {weekMeeting(1s, 1, std::nullopt, std::vector<std::string> {"en", "de"}),
          weekMeeting(2s, 1, std::nullopt, std::vector<std::string> {"en"})},
         "EN, DE"},
        {"equal languages in code-point order",
         {weekMeeting(1s, 1, "Chat", std::vector<std::string> {"en", "de"})}, "Mostly Chat \u00B7 DE, EN"},
        {"an empty app name is a name", {weekMeeting(1s, 1, "")}, "Mostly "},
        {"nothing to say", {weekMeeting(1s, 1)}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HomeWeekStats::compute(c.meetings, weekNow).detailLine(), c.detail);
    }
    EXPECT_EQ(HomeWeekStats::frequencyOrdering({"a", "B", "a", "B", "c"}), (std::vector<std::string> {"B", "a", "c"}));
}

TEST(HomeDictionaryInsight, HeadlineAndDetail)
{
    const RepeatedCorrection teh {"teh", "the", 3};
    struct Case {
        const char* name;
        HomeDictionaryInsight insight;
        const char* headline;
        std::optional<std::string> detail;
    };
    const Case cases[] = {
        {"fresh", {}, "0 terms", std::nullopt},
        {"one term", {1, {}}, "1 term", std::nullopt},
        {"twelve terms", {12, {}}, "12 terms", std::nullopt},
        {"one correction", {7, {teh}}, "1 correction to remember", "\"teh\" \u2192 \"the\" in 3 meetings"},
        {"five corrections", {0, {teh, {"a", "b", 2}, {"c", "d", 2}, {"e", "f", 2}, {"g", "h", 2}}},
         "5 corrections to remember", "\"teh\" \u2192 \"the\" in 3 meetings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.insight.headline(), c.headline);
        EXPECT_EQ(c.insight.detail(), c.detail);
    }
}

}  // namespace
