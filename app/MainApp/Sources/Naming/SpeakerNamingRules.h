#pragma once

#include "Pipeline/Queue/SpeakerNamingHandOver.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// Two speakers of one meeting whose voices may be one person.
struct SimilarVoicePair {
    std::string firstLabel;
    std::string secondLabel;
    int firstIndex = 0;
    int secondIndex = 0;

    // The two labels in ascending order, joined with "|": the same whichever comes first.
    std::string id() const;
    friend bool operator==(const SimilarVoicePair&, const SimilarVoicePair&) = default;
};

// The pure rules every place that names speakers shares.
namespace SpeakerNamingRules {

struct Speaker {
    std::string label;
    std::optional<std::string> autoName;
    double speakingTime = 0;
    friend bool operator==(const Speaker&, const Speaker&) = default;
};

// Voices this close (cosine distance, inclusive) may be one person.
inline constexpr float similarVoiceDistance = 0.18F;

// Every label of the mapping, the speaking times and the turns, ascending; a raw diarizer label
// ("SPEAKER_2", "R_S3") is no suggested name.
std::vector<Speaker> computeSpeakers(const SpeakerNamingData& data);
std::vector<std::string> computeInitialNames(const std::vector<Speaker>& speakers);
std::vector<SimilarVoicePair> similarVoicePairs(const std::vector<Speaker>& speakers,
                                                const std::map<std::string, std::vector<float>>& embeddings);
// Every speaker has a proper name and no two voices are alike: the job needs no dialog. An
// undiarized microphone track is the user and needs no name.
bool isFullyRecognized(const SpeakerNamingData& data, bool diarizeMicTrack);
std::map<std::string, std::string> draftNames(const std::vector<Speaker>& speakers, const std::vector<std::string>& names);
// Blank names become "Unidentified speaker <n>".
std::map<std::string, std::string> buildSpeakerMapping(const std::vector<Speaker>& speakers,
                                                       const std::vector<std::string>& names);
// Names with a word starting with the query first, then names merely containing it.
std::vector<std::string> filterByQuery(const std::vector<std::string>& names, const std::string& query);
// Names whose first word is the suggestion's first word come first.
std::vector<std::string> rankedKnownNames(const std::vector<std::string>& known, const std::optional<std::string>& autoName);

bool looksLikeRawLabel(std::string_view text);

}  // namespace SpeakerNamingRules
