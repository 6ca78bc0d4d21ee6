#include "Diarization/DiarizationProcess.h"

#include <cmath>

namespace DiarizationProcess {

DiarizationResult collapseToSingleSpeaker(const DiarizationResult& result)
{
    if (result.speakingTimes.size() < 2) return result;
    // The map iterates keys in code point order, so the first of equal times wins.
    auto dominant = result.speakingTimes.begin();
    double total = 0.0;
    for (auto it = result.speakingTimes.begin(); it != result.speakingTimes.end(); ++it) {
        total += it->second;
        if (it->second > dominant->second) dominant = it;
    }
    const std::string key = dominant->first;

    DiarizationResult collapsed;
    collapsed.segments = result.segments;
    for (auto& segment : collapsed.segments) segment.speaker = key;
    collapsed.speakingTimes[key] = total;
    if (const auto name = result.autoNames.find(key); name != result.autoNames.end()) collapsed.autoNames[key] = name->second;
    if (result.embeddings) {
        std::vector<float> blended;
        double accumulatedWeight = 0.0;
        for (const auto& [speaker, vector] : *result.embeddings) {
            const auto seconds = result.speakingTimes.find(speaker);
            const double weight = std::max(1.0, std::round(seconds == result.speakingTimes.end() ? 0.0 : seconds->second));
            if (!blended.empty() && blended.size() == vector.size()) {
                const auto keep = static_cast<float>(accumulatedWeight / (accumulatedWeight + weight));
                const auto add = static_cast<float>(weight / (accumulatedWeight + weight));
                for (std::size_t i = 0; i < blended.size(); ++i) blended[i] = keep * blended[i] + add * vector[i];
            } else if (accumulatedWeight < weight) {
                blended = vector;  // vectors of another length: the heavier one stands
            }
            accumulatedWeight += weight;
        }
        collapsed.embeddings.emplace();
        if (!blended.empty()) (*collapsed.embeddings)[key] = std::move(blended);
    }
    collapsed.chunkEmbeddings = result.chunkEmbeddings;
    for (auto& chunk : collapsed.chunkEmbeddings) chunk.speaker = key;
    collapsed.requestedSpeakerCount = result.requestedSpeakerCount;
    return collapsed;
}

}  // namespace DiarizationProcess
