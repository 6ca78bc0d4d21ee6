#include "Power/PowerFacts.h"

namespace ProcessingHoldVerdict {

std::optional<ProcessingHold> verdict(bool vaultLocked, const PowerFacts& facts, BatteryRule rule) noexcept
{
    if (vaultLocked) {
        return ProcessingHold::vaultLocked();
    }
    if (facts.thermal == ThermalState::serious || facts.thermal == ThermalState::critical) {
        return ProcessingHold::thermal();
    }
    if (!facts.hasInternalBattery) {
        return std::nullopt;
    }
    if (facts.lowPowerMode) {
        return ProcessingHold::lowPowerMode();
    }
    if (facts.onACPower) {
        return std::nullopt;
    }
    switch (rule) {
    case BatteryRule::writeUpNow:
        return std::nullopt;
    case BatteryRule::waitForPower:
        return ProcessingHold::onBattery();
    case BatteryRule::waitIfLow:
        if (facts.percent && *facts.percent < lowBatteryPercent) {
            return ProcessingHold::lowBattery(*facts.percent);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<PowerFacts> forcedPowerFacts(std::string_view name) noexcept
{
    if (name == "onBattery" || name == "lowBattery") {
        return PowerFacts {true, false, 5, false, ThermalState::nominal};
    }
    if (name == "lowPowerMode") {
        return PowerFacts {true, true, 100, true, ThermalState::nominal};
    }
    if (name == "thermal") {
        return PowerFacts {true, true, 100, false, ThermalState::serious};
    }
    return std::nullopt;
}

}  // namespace ProcessingHoldVerdict
