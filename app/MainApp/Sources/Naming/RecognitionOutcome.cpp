#include "Naming/RecognitionOutcome.h"

#include "Naming/Voices/RecognitionStats.h"

#include <set>

namespace RecognitionOutcome {

RecognitionTrack trackOf(const std::string& label)
{
    if (label.starts_with("R_")) {
        return RecognitionTrack::app;
    }
    if (label.starts_with("M_")) {
        return RecognitionTrack::mic;
    }
    return RecognitionTrack::single;
}

std::vector<RecognitionEvent> events(const std::map<std::string, std::string>& suggested,
                                     const std::optional<std::map<std::string, std::string>>& userMapping,
                                     const std::map<std::string, std::vector<TopCandidate>>& topCandidates,
                                     const QUuid& jobID, const std::string& title,
                                     std::optional<RecognitionAction> forced, VoiceTimestamp now)
{
    std::set<std::string> labels;
    for (const auto& [label, name] : suggested) {
        labels.insert(label);
    }
    if (userMapping) {
        for (const auto& [label, name] : *userMapping) {
            labels.insert(label);
        }
    }
    const auto nameFor = [](const std::map<std::string, std::string>& mapping,
                            const std::string& label) -> std::optional<std::string> {
        const auto found = mapping.find(label);
        if (found == mapping.end() || found->second.empty() || found->second == label) {
            return std::nullopt;
        }
        return found->second;
    };
    const std::string job = jobID.toString(QUuid::WithoutBraces).toUpper().toStdString();
    std::vector<RecognitionEvent> result;
    for (const std::string& label : labels) {
        RecognitionEvent event;
        event.ts = now;
        event.jobID = job;
        event.meetingTitle = title;
        event.track = trackOf(label);
        event.label = label;
        event.autoName = nameFor(suggested, label);
        event.userName = userMapping ? nameFor(*userMapping, label) : std::nullopt;
        if (forced) {
            event.action = *forced;
        } else if (userMapping) {
            event.action = RecognitionStats::classify(event.autoName, event.userName);
        } else {
            event.action = RecognitionAction::dismissed;
        }
        if (const auto candidates = topCandidates.find(label); candidates != topCandidates.end()) {
            event.topCandidates = candidates->second;
        }
        result.push_back(std::move(event));
    }
    return result;
}

std::string summaryLine(const std::vector<RecognitionEvent>& events)
{
    std::string line = "[recognition] outcome";
    for (const RecognitionAction action : {RecognitionAction::accepted, RecognitionAction::corrected,
                                           RecognitionAction::added, RecognitionAction::skipped,
                                           RecognitionAction::dismissed, RecognitionAction::autoAccepted}) {
        const auto count = std::ranges::count(events, action, &RecognitionEvent::action);
        line += " " + std::string(toString(action)) + "=" + std::to_string(count);
    }
    return line;
}

}  // namespace RecognitionOutcome
