#include "Support/DiskSpace.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Capacity = std::optional<std::int64_t>;

TEST(DiskSpace, EffectiveCapacityIsTheLargerKnownValue)
{
    const std::tuple<Capacity, Capacity, Capacity> cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {5, std::nullopt, 5},
        {std::nullopt, 7, 7},
        {0, 7, 7},
        {9, 7, 9},
    };
    for (const auto& [important, plain, expected] : cases) {
        EXPECT_EQ(DiskSpace::effectiveAvailable(important, plain), expected);
    }
}

TEST(DiskSpace, RoomIsNeededPlusSlackAndUnknownMeansYes)
{
    struct Case {
        VolumeCapacities capacities;
        std::int64_t needed;
        std::int64_t slack;
        bool room;
    };
    const Case cases[] = {
        {{std::nullopt, 1000}, 2000, 0, false},
        {{std::nullopt, 2000}, 2000, 0, true},
        {{std::nullopt, 2099}, 2000, 100, false},
        {{std::nullopt, 2100}, 2000, 100, true},
        {{3000, 10}, 2000, 0, true},
        {{}, INT64_MAX, INT64_MAX, true},
        {{std::nullopt, INT64_MAX - 1}, INT64_MAX, 1, false},  // no overflow in needed + slack
    };
    for (const Case& c : cases) {
        const DiskSpace space([&](const std::filesystem::path&) { return c.capacities; });
        EXPECT_EQ(space.hasRoom(c.needed, "/data", c.slack), c.room) << c.needed << " + " << c.slack;
    }
}

TEST(DiskSpace, TheSystemReaderFindsTheVolumeOfAPathNotYetCreated)
{
    const auto volume = DiskSpace::readVolume(std::filesystem::temp_directory_path() / "not" / "there" / "yet.wav");
    ASSERT_TRUE(volume.plain);
    EXPECT_GT(*volume.plain, 0);
    EXPECT_EQ(volume.important, std::nullopt);
}

}  // namespace
