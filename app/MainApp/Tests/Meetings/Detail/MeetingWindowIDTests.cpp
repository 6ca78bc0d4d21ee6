#include "Meetings/Detail/MeetingWindowID.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

TEST(MeetingWindowID, OneWindowPerSlug)
{
    const std::unordered_set<MeetingWindowID> windows {{"abc"}, {"abc"}, {"def"}};
    EXPECT_EQ(windows.size(), 2u);
}

TEST(MeetingWindowID, RestoresOnlyFromATextSlug)
{
    EXPECT_EQ(MeetingWindowID {"abc"}.encoded(), R"({"slug":"abc"})");
    EXPECT_EQ(MeetingWindowID::decode(MeetingWindowID {"a\"b"}.encoded()), MeetingWindowID {"a\"b"});
    EXPECT_EQ(MeetingWindowID::decode(R"({"slug":"abc","extra":1})"), MeetingWindowID {"abc"});
    for (const char* stored : {R"({})", R"({"slug":5})", R"({"slug":null})", R"({"id":"abc"})", R"(["abc"])", "not json"}) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(MeetingWindowID::decode(stored), std::nullopt);
    }
}

}  // namespace
