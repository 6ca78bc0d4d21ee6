#include "Power/SystemPowerFacts.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace SystemPowerRules;

TEST(SystemPowerRules, BatteryPercentIsTheFloorClamped)
{
    struct Case {
        double energy;
        double full;
        std::optional<int> percent;
    };
    const Case cases[] = {
        {37, 40, 92}, {1, 3, 33}, {19.99, 100, 19}, {20, 100, 20}, {120, 100, 100}, {-1, 100, 0},
        {10, 0, std::nullopt}, {10, -5, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(batteryPercent(c.energy, c.full), c.percent) << c.energy << "/" << c.full;
    }
}

TEST(SystemPowerRules, ThermalStateFromTripPoints)
{
    const auto zone = [](int temp, std::vector<ThermalTrip> trips) { return ThermalZone {temp, std::move(trips)}; };
    struct Case {
        const char* name;
        std::vector<ThermalZone> zones;
        ThermalState state;
    };
    const std::vector<Case> cases = {
        {"no zones", {}, ThermalState::nominal},
        {"cool", {zone(40'000, {{"passive", 90'000}, {"critical", 105'000}})}, ThermalState::nominal},
        {"10 degrees below passive is fair", {zone(80'000, {{"passive", 90'000}})}, ThermalState::fair},
        {"just over 10 degrees below", {zone(79'999, {{"passive", 90'000}})}, ThermalState::nominal},
        {"at passive", {zone(90'000, {{"passive", 90'000}, {"critical", 105'000}})}, ThermalState::serious},
        {"at hot", {zone(100'000, {{"hot", 100'000}})}, ThermalState::critical},
        {"at critical", {zone(105'000, {{"passive", 90'000}, {"critical", 105'000}})}, ThermalState::critical},
        {"fan trips say nothing", {zone(70'000, {{"active", 60'000}})}, ThermalState::nominal},
        {"zero trip means none", {zone(30'000, {{"critical", 0}})}, ThermalState::nominal},
        {"unreadable temperature", {ThermalZone {std::nullopt, {{"critical", 1}}}}, ThermalState::nominal},
        {"hottest zone wins", {zone(85'000, {{"passive", 90'000}}), zone(95'000, {{"passive", 90'000}})}, ThermalState::serious},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thermalState(c.zones), c.state) << c.name;
    }
}

TEST(SystemPowerRules, ReadsZonesFromSysfsLayout)
{
    TemporaryFolder root;
    const auto write = [](const std::filesystem::path& file, const char* text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    };
    write(root.path() / "thermal_zone0" / "temp", "91000\n");
    write(root.path() / "thermal_zone0" / "trip_point_0_type", "passive\n");
    write(root.path() / "thermal_zone0" / "trip_point_0_temp", "90000\n");
    write(root.path() / "thermal_zone0" / "trip_point_1_type", "critical\n");
    write(root.path() / "thermal_zone0" / "trip_point_1_temp", "105000\n");
    write(root.path() / "cooling_device0" / "type", "Fan\n");
    const auto zones = readThermalZones(root.path());
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0].milliCelsius, 91000);
    ASSERT_EQ(zones[0].trips.size(), 2u);
    EXPECT_EQ(thermalState(zones), ThermalState::serious);
    EXPECT_TRUE(readThermalZones(root.path() / "missing").empty());
}

}  // namespace
