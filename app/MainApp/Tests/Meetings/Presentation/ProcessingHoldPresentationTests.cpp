#include "Meetings/Presentation/ProcessingHoldPresentation.h"

#include <gtest/gtest.h>

namespace {

namespace P = ProcessingHoldPresentation;

TEST(ProcessingHoldPresentation, EveryTextOfEveryHold)
{
    struct Case {
        ProcessingHold hold;
        const char* statusLine;
        const char* bannerTitle;
        const char* ladderDetail;
        const char* bannerBodyOfThree;
    };
    const Case cases[] = {
        {ProcessingHold::lowBattery(12), "Battery is at 12% \u00B7 writes up when plugged in", "Battery is at 12%",
         "Battery is at 12%. Runs on its own once your computer is plugged in, or now.",
         "3 meetings are saved and will be written up when your computer is plugged in."},
        {ProcessingHold::onBattery(), "Waiting for power \u00B7 writes up when plugged in", "Writing up waits for power",
         "Waiting for power. Runs on its own once your computer is plugged in, or now.",
         "3 meetings are saved and will be written up when your computer is plugged in."},
        {ProcessingHold::lowPowerMode(), "Power Saver is on \u00B7 waits for it to turn off", "Power Saver is on",
         "Power Saver is on. Runs on its own once it turns off, or now.",
         "3 meetings are saved and will be written up when Power Saver turns off."},
        {ProcessingHold::thermal(), "Computer is running hot \u00B7 continues when it cools down", "Computer is running hot",
         "Computer is running hot. Runs on its own once it cools down, or now.",
         "3 meetings are saved and will continue when your computer cools down."},
        {ProcessingHold::vaultLocked(), "Your meetings are locked \u00B7 writes up when unlocked", "Your meetings are locked",
         "Your meetings are locked. Runs on its own once they are unlocked.",
         "3 meetings are saved and will be written up when your meetings are unlocked."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bannerTitle);
        EXPECT_EQ(P::statusLine(c.hold), c.statusLine);
        EXPECT_EQ(P::bannerTitle(c.hold), c.bannerTitle);
        EXPECT_EQ(P::ladderDetail(c.hold), c.ladderDetail);
        EXPECT_EQ(P::bannerBody(c.hold, 3), c.bannerBodyOfThree);
    }
}

TEST(ProcessingHoldPresentation, BannerBodyCountsOneApart)
{
    struct Case {
        int count;
        const char* body;
    };
    const Case cases[] = {
        {1, "1 meeting is saved and will continue when your computer cools down."},
        {0, "0 meetings are saved and will continue when your computer cools down."},
        {3, "3 meetings are saved and will continue when your computer cools down."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(P::bannerBody(ProcessingHold::thermal(), c.count), c.body) << c.count;
    }
}

TEST(ProcessingHoldPresentation, HeldJobDetail)
{
    struct Case {
        const char* title;
        int others;
        std::optional<JobState> stage;
        const char* detail;
    };
    const Case cases[] = {
        {"", 0, std::nullopt, "Meeting"},
        {"", 2, std::nullopt, "Meeting \u00B7 2 more"},
        {"Standup", 1, std::nullopt, "Standup \u00B7 1 more"},
        {"Standup", -1, std::nullopt, "Standup"},
        // A pause between stages says where, and hides the count.
        {"Standup", 2, JobState::transcribing, "Standup \u00B7 paused after transcript"},
        {"Standup", 0, JobState::diarizing, "Standup \u00B7 paused after speakers"},
        {"Standup", 2, JobState::waiting, "Standup \u00B7 2 more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        EXPECT_EQ(P::detail(c.title, c.others, c.stage), c.detail);
    }
}

}  // namespace
