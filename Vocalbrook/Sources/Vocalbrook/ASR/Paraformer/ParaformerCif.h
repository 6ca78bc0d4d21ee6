#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace vocalbrook {

struct ParaformerTimedSegment {
    double startTime = 0;  // seconds from the start of the audio
    double endTime = 0;
    std::string text;
    friend bool operator==(const ParaformerTimedSegment&, const ParaformerTimedSegment&) = default;
};

// Continuous integrate-and-fire and the token timing that re-fires the same weights.
namespace ParaformerCif {

struct Fired {
    std::vector<std::vector<float>> embeds;
    std::vector<int> fireFrames;  // T: fired in the tail step
};

Fired integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& rows, std::span<const float> alphas);

std::vector<int> cifWoHiddenFireIndices(std::span<const float> alphas, float threshold);
std::vector<float> energyEnvelope(std::span<const float> audio, int sampleRate, double hopSeconds);
std::vector<float> smooth(const std::vector<float>& values, int window);
float percentile(std::vector<float> values, float q);

// Timed segments of decoded token texts (ids > 2 with a non-empty piece, in order) from the
// utterance's alphas and its samples; "@@" pieces are joined with what follows.
std::vector<ParaformerTimedSegment> timeTokens(const std::vector<std::string>& tokens, std::span<const float> alphas,
                                               std::span<const float> audio);

}  // namespace ParaformerCif

}  // namespace vocalbrook
