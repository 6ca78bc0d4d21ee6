#pragma once

#include "Vocalbrook/Shared/MLMultiArray.h"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vocalbrook {

class ARPALanguageModel;

// ln(e^a + e^b) in single precision.
float logAddExp(float a, float b);

// Pieces of the ids joined, "▁" turned into spaces, spaces and tabs trimmed; unknown ids dropped.
std::string decodeCtcTokenIds(std::span<const int> ids, const std::map<int, std::string>& vocabulary);

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const std::map<int, std::string>& vocabulary,
                            int blankId);
// A (1, frames, V) float32 array.
std::string ctcGreedyDecode(const MLMultiArray& logProbs, const std::map<int, std::string>& vocabulary, int blankId);

// One hypothesis of the prefix beam search.
struct CtcBeam {
    std::vector<int> prefix;
    float pBlank = 0.0f;
    float pNonBlank = 0.0f;
    float lmScore = 0.0f;
    std::vector<std::string> wordPieces;
    std::optional<std::string> prevWord;

    float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
    float total() const { return totalAcoustic() + lmScore; }
    std::optional<int> lastToken() const
    {
        return prefix.empty() ? std::nullopt : std::optional<int>(prefix.back());
    }
};

std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const std::map<int, std::string>& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates);
std::string ctcBeamSearch(const MLMultiArray& logProbs, const std::map<int, std::string>& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates);

}  // namespace vocalbrook
