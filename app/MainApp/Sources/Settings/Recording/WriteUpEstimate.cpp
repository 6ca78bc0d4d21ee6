#include "Settings/Recording/WriteUpEstimate.h"

#include "Pipeline/Queue/PipelineRecords.h"

#include <cmath>
#include <limits>

namespace WriteUpEstimate {

std::optional<int> minutesPerHour(std::span<const StageTimingEvent> events, ProcessingDepth depth)
{
    const auto aggregates = StageTimingStats::aggregate(events);
    const auto rate = [&](StageKind stage) -> std::optional<double> {
        const auto found = aggregates.find(stage);
        return found == aggregates.end() ? std::nullopt : found->second.avgRTF;
    };
    const auto transcribing = rate(StageKind::transcribing);
    if (!transcribing) {
        return std::nullopt;
    }
    double total = *transcribing;
    if (depth == ProcessingDepth::speakers || depth == ProcessingDepth::protocolFull) {
        total += rate(StageKind::diarizing).value_or(0);
    }
    if (depth == ProcessingDepth::protocolFull) {
        total += rate(StageKind::generatingProtocol).value_or(0);
    }
    const double minutes = std::round(total * 60);  // halves away from zero
    if (!std::isfinite(minutes) || minutes > std::numeric_limits<int>::max()) {
        return std::nullopt;  // no sensible estimate from such timings
    }
    return std::max(1, static_cast<int>(minutes));
}

}  // namespace WriteUpEstimate

namespace BatteryRuleFooter {

std::string text(std::optional<int> minutesPerHour)
{
    if (!minutesPerHour) {
        return "Writing up uses the whole processor for a short time. Any meeting can be written up now from Home.";
    }
    return "Writing up uses the whole processor, about " + std::to_string(*minutesPerHour) + " " +
        (*minutesPerHour == 1 ? "minute" : "minutes") +
        " per hour of meeting on this computer. Any meeting can be written up now from Home.";
}

}  // namespace BatteryRuleFooter

const std::array<BatteryRuleRow, 3>& batteryRuleRows()
{
    static constexpr std::array<BatteryRuleRow, 3> rows {{
        {BatteryRule::writeUpNow, "Write up right away", false},
        {BatteryRule::waitIfLow, "Wait if the battery is low", true},
        {BatteryRule::waitForPower, "Wait for power", false},
    }};
    return rows;
}
