#pragma once

#include "Meetings/Database/ProcessingHold.h"
#include "Settings/Store/SettingsValueTypes.h"

#include <optional>
#include <string_view>

enum class ThermalState { nominal, fair, serious, critical };

// What the machine reports about its power at one moment.
struct PowerFacts {
    bool hasInternalBattery = false;
    bool onACPower = true;
    std::optional<int> percent {};  // absent when the system reports no charge
    bool lowPowerMode = false;
    ThermalState thermal = ThermalState::nominal;

    // A desktop on mains with nothing to report: what stands in until the power service exists.
    static constexpr PowerFacts mains() { return {}; }

    friend bool operator==(const PowerFacts&, const PowerFacts&) = default;
};

namespace ProcessingHoldVerdict {

// A charge below this (19 % or less) holds processing under the "wait if low" rule.
inline constexpr int lowBatteryPercent = 20;

// The first hold that applies: a locked vault, heat, then (only with a battery) power saving,
// and on battery the user's rule.
std::optional<ProcessingHold> verdict(bool vaultLocked, const PowerFacts& facts, BatteryRule rule) noexcept;

// The facts the developer switch TALLYHOLLOW_DEBUG_FORCE_HOLD names; exact names only.
std::optional<PowerFacts> forcedPowerFacts(std::string_view name) noexcept;

}  // namespace ProcessingHoldVerdict
