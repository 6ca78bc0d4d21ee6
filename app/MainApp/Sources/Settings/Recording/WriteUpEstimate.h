#pragma once

#include "Ops/JobState.h"
#include "Settings/Store/SettingsValueTypes.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Minutes of writing up per hour of meeting at a processing depth, from recent stage timings.
// None without a usable transcription timing; otherwise at least 1.
namespace WriteUpEstimate {
std::optional<int> minutesPerHour(std::span<const StageTimingEvent> events, ProcessingDepth depth);
}

namespace BatteryRuleFooter {
std::string text(std::optional<int> minutesPerHour);
}

struct BatteryRuleRow {
    BatteryRule rule;
    std::string_view title;
    bool recommended;
};
// "Write up right away", "Wait if the battery is low" (recommended), "Wait for power".
const std::array<BatteryRuleRow, 3>& batteryRuleRows();
