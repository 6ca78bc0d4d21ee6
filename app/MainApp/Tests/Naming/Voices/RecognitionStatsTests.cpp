#include "Naming/Voices/RecognitionStats.h"

#include <gtest/gtest.h>

TEST(RecognitionStats, Classify)
{
    using A = RecognitionAction;
    struct Case {
        std::optional<std::string> autoName, userName;
        A expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, A::skipped},
        {" \n", "\t ", A::skipped},
        {"Ann", std::nullopt, A::skipped},
        {"Ann", "  ", A::skipped},
        {std::nullopt, "Ann", A::added},
        {" Ann\n", "Ann ", A::accepted},
        {"Ann", "ann", A::corrected},
        {"Ann", "Bo", A::corrected},
        {"Ren\xC3\xA9", "Rene\xCC\x81", A::accepted},  // precomposed and decomposed é
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.autoName.value_or("<none>") + " / " + c.userName.value_or("<none>"));
        EXPECT_EQ(RecognitionStats::classify(c.autoName, c.userName), c.expected);
    }
}

TEST(RecognitionStats, AggregateCountsTheClosedWindow)
{
    const auto at = [](int seconds) { return VoiceTimestamp(std::chrono::seconds(seconds)); };
    std::vector<RecognitionEvent> events(4);
    events[0].ts = at(10);
    events[0].action = RecognitionAction::added;
    events[1].ts = at(20);
    events[1].action = RecognitionAction::added;
    events[2].ts = at(30);
    events[2].action = RecognitionAction::added;
    events[3].ts = at(31);
    events[3].action = RecognitionAction::corrected;
    EXPECT_EQ(RecognitionStats::aggregate(events, at(10), at(30)),
              (RecognitionStats::Aggregate {3, {{RecognitionAction::added, 3}}}));
    EXPECT_EQ(RecognitionStats::aggregate(events, at(30), at(10)), RecognitionStats::Aggregate {});
}
