#include "Pipeline/Queue/SpeakerNamingHandOver.h"

std::map<std::string, VoiceMatch> SpeakerMatching::matchVerbose(
    const std::map<std::string, std::vector<float>>& embeddings, const std::vector<SpeakerNamingData::Segment>&,
    int) const
{
    std::map<std::string, VoiceMatch> matches;
    for (const auto& [key, embedding] : embeddings) {
        matches.emplace(key, VoiceMatch {key});
    }
    return matches;
}

std::vector<std::pair<std::string, std::string>> SpeakerMatching::similarVoicePairs(
    const std::map<std::string, std::vector<float>>&) const
{
    return {};
}

void SpeakerNamingCoordinator::saveNamingData(const SpeakerNamingData&, const std::string&) {}

void SpeakerNamingCoordinator::holdForNaming(SpeakerNamingData, std::map<std::string, std::string>,
                                             std::map<std::string, std::vector<VoiceCandidate>>)
{
}

void SpeakerNamingCoordinator::recordRecognition(const std::map<std::string, std::string>&,
                                                 const std::map<std::string, std::string>&,
                                                 const std::map<std::string, std::vector<VoiceCandidate>>&,
                                                 const QUuid&, const std::string&, std::optional<RecognitionAction>)
{
}
