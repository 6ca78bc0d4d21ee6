#pragma once

#include "Pipeline/Queue/PipelineRecords.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// The rows of the Advanced tab's "Processing stats": average stage times per stage
// configuration over the last 7, 30 or 90 days.
namespace ProcessingStatsPresentation {

enum class WindowChoice { seven = 7, thirty = 30, ninety = 90 };

std::optional<WindowChoice> windowChoice(int days);
double lookBackSeconds(WindowChoice choice);
std::string windowLabel(WindowChoice choice);  // "Last 30 days"

struct Row {
    std::string label;                   // "Identifying speakers · offline · Pyannote"
    std::string average;                 // "Ø 2:05"
    std::optional<std::string> rate;     // "15.0 s/audio-min"
    std::string count;                   // "(n=3)"
    friend bool operator==(const Row&, const Row&) = default;
};

std::string configLabel(const StageConfig& config);
// Stage order, then engine (absent first), then diarizer mode.
std::vector<StageConfig> orderedConfigs(const std::map<StageConfig, StageTimingStats::StageAggregate>& aggregates);
std::vector<Row> rows(const std::map<StageConfig, StageTimingStats::StageAggregate>& aggregates);

}  // namespace ProcessingStatsPresentation
