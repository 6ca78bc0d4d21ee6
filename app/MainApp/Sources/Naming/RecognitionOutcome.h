#pragma once

#include "Naming/Voices/RecognitionEvent.h"

#include <QUuid>

#include <map>
#include <optional>
#include <string>
#include <vector>

// What recognition suggested for each speaker of a job and what the user did with it.
namespace RecognitionOutcome {

// One event per label of `suggested` and `userMapping`, ascending, all stamped `now`. A name
// equal to its label, or empty, counts as absent. Without a user mapping every label was
// dismissed; `forced` overrides the classification.
std::vector<RecognitionEvent> events(const std::map<std::string, std::string>& suggested,
                                     const std::optional<std::map<std::string, std::string>>& userMapping,
                                     const std::map<std::string, std::vector<TopCandidate>>& topCandidates,
                                     const QUuid& jobID, const std::string& title,
                                     std::optional<RecognitionAction> forced, VoiceTimestamp now);
// "[recognition] outcome accepted=2 corrected=1 added=0 skipped=0 dismissed=0 auto_accepted=0"
std::string summaryLine(const std::vector<RecognitionEvent>& events);

RecognitionTrack trackOf(const std::string& label);

}  // namespace RecognitionOutcome
