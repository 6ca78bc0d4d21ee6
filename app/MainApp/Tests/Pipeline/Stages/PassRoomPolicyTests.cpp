#include "Pipeline/Stages/PassRoomPolicy.h"

#include <gtest/gtest.h>

namespace {

using PassRoomPolicy::Demand;
using PassRoomPolicy::Shortfall;

}  // namespace

TEST(PassRoomPolicy, AVolumeIsShortOnlyWhenEverythingThePassWritesThereExceedsItsFreeSpace)
{
    const std::filesystem::path scratch = "/tmp/tallyhollow-decrypted";
    const std::filesystem::path work = "/run/user/1000/tallyhollow/abc/work";
    const std::filesystem::path recordings = "/data/recordings";
    struct Case {
        const char* name;
        std::vector<Demand> demands;
        std::optional<Shortfall> expected;
    };
    const Case cases[] = {
        {"each volume has room", {{scratch, 1, 100, 100}, {work, 2, 400, 400}, {recordings, 3, 400, 1000}}, std::nullopt},
        {"one byte short", {{scratch, 1, 100, 100}, {work, 2, 400, 399}, {recordings, 3, 400, 1000}},
         Shortfall {work, 400, 399}},
        {"folders on one volume add up", {{scratch, 1, 100, 1000}, {work, 1, 400, 1000}, {recordings, 1, 400, 899}},
         Shortfall {scratch, 900, 899}},
        {"free space unknown counts as room", {{scratch, 1, 100, std::nullopt}, {work, 2, 400, std::nullopt}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PassRoomPolicy::shortfall(c.demands), c.expected);
    }
}

TEST(PassRoomPolicy, TheMessageSaysHowMuchAndWhere)
{
    const std::string said = Shortfall {"/data/recordings", 5'000'000, 1'000'000}.userMessage();
    EXPECT_EQ(said, "Not enough free space to process the recording. It needs 5 MB in /data/recordings, which has 1 MB "
                    "free. Processing goes on as soon as there is room.");
}
