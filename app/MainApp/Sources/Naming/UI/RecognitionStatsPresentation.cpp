#include "Naming/UI/RecognitionStatsPresentation.h"

#include <algorithm>
#include <cmath>

namespace RecognitionStatsPresentation {

std::string windowTitle(WindowChoice choice) { return "Last " + std::to_string(int(choice)) + " days"; }

std::vector<Row> rows(const RecognitionStats::Aggregate& aggregate)
{
    const auto count = [&](RecognitionAction action) {
        const auto found = aggregate.counts.find(action);
        return found == aggregate.counts.end() ? 0 : found->second;
    };
    const int manual = aggregate.total - count(RecognitionAction::autoAccepted);
    std::vector<Row> rows;
    rows.push_back({"Confirmations", manual, false, 0, 1});
    for (const RecognitionAction action : {RecognitionAction::accepted, RecognitionAction::corrected,
                                           RecognitionAction::added, RecognitionAction::skipped,
                                           RecognitionAction::dismissed}) {
        std::string label(toString(action));
        label[0] = char(label[0] - 'a' + 'A');
        const int n = count(action);
        // std::round takes halves away from zero, as the counts need (2 of 3 is 67 %).
        const int percent = manual < 1 ? 0 : int(std::round(double(n) / double(manual) * 100.0));
        rows.push_back({std::move(label), n, true, percent, std::max(manual, 1)});
    }
    rows.push_back({"Auto-accepted", count(RecognitionAction::autoAccepted), false, 0, 1});
    return rows;
}

std::string emptyText(bool forOneVoice)
{
    return forOneVoice ? "Nothing recorded for this voice yet." : "No data yet. Confirm a meeting to start collecting.";
}

std::vector<RecognitionEvent> keptFor(std::vector<RecognitionEvent> events, const std::optional<std::string>& speakerName)
{
    if (speakerName) {
        std::erase_if(events, [&](const RecognitionEvent& event) { return event.userName != speakerName; });
    }
    return events;
}

}  // namespace RecognitionStatsPresentation
