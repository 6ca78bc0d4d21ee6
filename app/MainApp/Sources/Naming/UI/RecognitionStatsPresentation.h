#pragma once

#include "Naming/Voices/RecognitionStats.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

// What the recognition statistics view shows for one window of days.
namespace RecognitionStatsPresentation {

enum class WindowChoice { seven = 7, thirty = 30, ninety = 90 };
inline constexpr WindowChoice allWindows[] = {WindowChoice::seven, WindowChoice::thirty, WindowChoice::ninety};

inline double windowSeconds(WindowChoice choice) { return double(int(choice)) * 86'400.0; }
// "Last 30 days".
std::string windowTitle(WindowChoice choice);

struct Row {
    std::string label;
    int count = 0;
    bool hasBar = false;
    int percent = 0;       // bar rows: count ÷ manual × 100, halves away from zero; 0 without manual
    int barTotal = 1;      // never below 1
    friend bool operator==(const Row&, const Row&) = default;
};

// The seven rows: "Confirmations" (all but auto-accepted), one bar row per manual action, then
// "Auto-accepted".
std::vector<Row> rows(const RecognitionStats::Aggregate& aggregate);
// The text when nothing was recorded: one voice or the whole workspace.
std::string emptyText(bool forOneVoice);
// A voice's view counts only the decisions that ended with its name, compared exactly.
std::vector<RecognitionEvent> keptFor(std::vector<RecognitionEvent> events, const std::optional<std::string>& speakerName);

}  // namespace RecognitionStatsPresentation
