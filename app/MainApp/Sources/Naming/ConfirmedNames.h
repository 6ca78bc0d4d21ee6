#pragma once

#include "Meetings/Database/SpeakerReview.h"
#include "Pipeline/Queue/SpeakerNamingHandOver.h"

#include <map>
#include <string>
#include <vector>

// What confirmed names turn into: the merged names, the review records kept with the meeting
// and, when the transcript cannot be rendered again, its lines renamed in place.
namespace ConfirmedNames {

// The payload's mapping with every non-empty typed name written over it.
std::map<std::string, std::string> merged(const SpeakerNamingData& data, const std::map<std::string, std::string>& typed);

// One record per speaker with speaking time, in label order, with up to three clean samples.
std::vector<SpeakerReviewRecord> speakerReview(const SpeakerNamingData& data,
                                               const std::map<std::string, std::string>& confirmed);

// Every "] label:" (and "] automatic name:") turn prefix becomes "] typed name:". One pass over
// the text: names that swap places never chain into each other.
std::string renamedTurns(const std::string& transcript, const std::map<std::string, std::string>& typed,
                         const std::map<std::string, std::string>& automatic);

// "[mm:ss]" below an hour, "[h:mm:ss]" from then on; fractions dropped.
std::string turnStamp(double seconds);

}  // namespace ConfirmedNames
