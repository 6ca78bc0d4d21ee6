#include "Power/PowerFacts.h"
#include "Power/PowerStateMonitor.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Hold = std::optional<ProcessingHold>;

PowerFacts onBattery(std::optional<int> percent, bool lowPower = false)
{
    return {.hasInternalBattery = true, .onACPower = false, .percent = percent, .lowPowerMode = lowPower, .thermal = ThermalState::nominal};
}

PowerFacts desktop(ThermalState thermal, bool lowPower = false)
{
    return {.hasInternalBattery = false, .onACPower = true, .percent = std::nullopt, .lowPowerMode = lowPower, .thermal = thermal};
}

PowerFacts laptopOnMains(ThermalState thermal)
{
    return {.hasInternalBattery = true, .onACPower = true, .percent = 80, .lowPowerMode = false, .thermal = thermal};
}

struct VerdictCase {
    const char* name;
    bool vaultLocked;
    PowerFacts facts;
    BatteryRule rule;
    Hold expected;
};

class ProcessingHoldVerdictTable : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(ProcessingHoldVerdictTable, FirstApplicableHoldWins)
{
    const VerdictCase& c = GetParam();
    EXPECT_EQ(ProcessingHoldVerdict::verdict(c.vaultLocked, c.facts, c.rule), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessingHoldVerdictTable,
    ::testing::Values(
        VerdictCase {"TwentyPercentWaitIfLowRuns", false, onBattery(20), BatteryRule::waitIfLow, std::nullopt},
        VerdictCase {"NineteenPercentWaitIfLowHolds", false, onBattery(19), BatteryRule::waitIfLow, ProcessingHold::lowBattery(19)},
        VerdictCase {"NoPercentageWaitIfLowRuns", false, onBattery(std::nullopt), BatteryRule::waitIfLow, std::nullopt},
        VerdictCase {"OnBatteryWriteUpNowRuns", false, onBattery(3), BatteryRule::writeUpNow, std::nullopt},
        VerdictCase {"OnBatteryWaitForPowerHolds", false, onBattery(90), BatteryRule::waitForPower, ProcessingHold::onBattery()},
        VerdictCase {"LowPowerModeOnBatteryBeatsTheRule", false, onBattery(90, true), BatteryRule::writeUpNow, ProcessingHold::lowPowerMode()},
        VerdictCase {"MainsSeriousHeatHolds", false, laptopOnMains(ThermalState::serious), BatteryRule::writeUpNow, ProcessingHold::thermal()},
        VerdictCase {"MainsFairHeatRuns", false, laptopOnMains(ThermalState::fair), BatteryRule::waitForPower, std::nullopt},
        VerdictCase {"NoBatteryLowPowerModeRuns", false, desktop(ThermalState::nominal, true), BatteryRule::waitForPower, std::nullopt},
        VerdictCase {"NoBatteryCriticalHeatHolds", false, desktop(ThermalState::critical), BatteryRule::writeUpNow, ProcessingHold::thermal()},
        VerdictCase {"HeatBeatsBattery", false, PowerFacts {true, false, 3, true, ThermalState::serious}, BatteryRule::waitIfLow, ProcessingHold::thermal()},
        VerdictCase {"LockedVaultBeatsEverything", true, PowerFacts {true, false, 3, true, ThermalState::critical}, BatteryRule::waitIfLow, ProcessingHold::vaultLocked()},
        VerdictCase {"LockedVaultOnMainsNominal", true, PowerFacts::mains(), BatteryRule::writeUpNow, ProcessingHold::vaultLocked()},
        VerdictCase {"InterimFactsNeverHold", false, PowerFacts::mains(), BatteryRule::waitForPower, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct ForcedCase {
    const char* value;
    Hold writeUpNow;
    Hold waitIfLow;
    Hold waitForPower;
};

TEST(ForcedPowerFacts, EachNameHoldsAsItsFactsDecide)
{
    const ForcedCase cases[] = {
        {"onBattery", std::nullopt, ProcessingHold::lowBattery(5), ProcessingHold::onBattery()},
        {"lowBattery", std::nullopt, ProcessingHold::lowBattery(5), ProcessingHold::onBattery()},
        {"lowPowerMode", ProcessingHold::lowPowerMode(), ProcessingHold::lowPowerMode(), ProcessingHold::lowPowerMode()},
        {"thermal", ProcessingHold::thermal(), ProcessingHold::thermal(), ProcessingHold::thermal()},
    };
    for (const ForcedCase& c : cases) {
        SCOPED_TRACE(c.value);
        const auto facts = ProcessingHoldVerdict::forcedPowerFacts(c.value);
        ASSERT_TRUE(facts);
        EXPECT_EQ(ProcessingHoldVerdict::verdict(false, *facts, BatteryRule::writeUpNow), c.writeUpNow);
        EXPECT_EQ(ProcessingHoldVerdict::verdict(false, *facts, BatteryRule::waitIfLow), c.waitIfLow);
        EXPECT_EQ(ProcessingHoldVerdict::verdict(false, *facts, BatteryRule::waitForPower), c.waitForPower);
    }
}

TEST(ForcedPowerFacts, OnlyExactNamesForce)
{
    for (const char* value : {"Thermal", "THERMAL", "thermal ", "", "1", "onbattery", "critical"}) {
        EXPECT_FALSE(ProcessingHoldVerdict::forcedPowerFacts(value)) << '"' << value << '"';
    }
}

TEST(PowerStateMonitor, ForcedFactsWinOverTheSourceAndAnnounceOnce)
{
    int reads = 0;
    PowerStateMonitor monitor([&reads] {
        ++reads;
        return PowerFacts::mains();
    });
    QSignalSpy changed(&monitor, &PowerStateMonitor::factsChanged);
    EXPECT_EQ(monitor.facts(), PowerFacts::mains());

    monitor.setForcedFacts(ProcessingHoldVerdict::forcedPowerFacts("thermal"));
    EXPECT_EQ(monitor.facts().thermal, ThermalState::serious);
    EXPECT_EQ(changed.count(), 1);

    // Refreshing with the facts unchanged announces nothing, and the source is not consulted.
    const int readsBefore = reads;
    monitor.refresh();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(reads, readsBefore);
    EXPECT_EQ(monitor.facts().thermal, ThermalState::serious);
}

TEST(PowerStateMonitor, InterimSourceReportsADesktopOnMains)
{
    const PowerStateMonitor monitor;
    EXPECT_FALSE(monitor.facts().hasInternalBattery);
    EXPECT_TRUE(monitor.facts().onACPower);
    EXPECT_FALSE(monitor.facts().percent);
    EXPECT_EQ(monitor.facts().thermal, ThermalState::nominal);
}

}  // namespace
