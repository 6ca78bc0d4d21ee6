#pragma once

#include "CtcModels.h"
#include "Vocalbrook/ASR/Parakeet/ASRError.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTypes.h"

#include <cstddef>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace vocalbrook {

// Frames of natural-log probabilities, each indexed by token id.
using CtcLogProbs = std::vector<std::vector<float>>;

// The keyword alignment: a keyword's ids against every stretch of frames at once.
namespace CtcDPAlgorithm {

// The lowest finite float marks an impossible alignment; below half of it a score counts as impossible.
inline constexpr float impossibleScore = std::numeric_limits<float>::lowest();

struct Tables {
    // (frames + 1) rows of (keyword ids + 1) columns.
    std::vector<std::vector<float>> dp;
    std::vector<std::vector<int>> backtrack;
    std::vector<std::vector<int>> lastMatch;
};

struct Spot {
    float score = 0.0f;
    int startFrame = 0;
    int endFrame = 0;  // one past the last frame a keyword symbol takes
    friend bool operator==(const Spot&, const Spot&) = default;
};

Tables fillDPTable(const CtcLogProbs& logProbs, std::span<const int> keywordTokens, int blankId);
Tables fillDPTable(std::span<const std::vector<float>> logProbs, std::span<const int> keywordTokens, int blankId);
int nonWildcardCount(std::span<const int> keywordTokens);
std::vector<Spot> ctcWordSpotMultiple(const CtcLogProbs& logProbs, std::span<const int> keywordTokens, float minScore,
                                      bool mergeOverlap, int blankId);

}  // namespace CtcDPAlgorithm

// Spots custom-vocabulary terms in CTC log-probabilities, and in audio through the CTC models.
// A value; several spottings may run at once.
class CtcKeywordSpotter {
public:
    struct KeywordDetection {
        CustomVocabularyTerm term;
        float score = 0.0f;  // alignment score per non-wildcard id
        int totalFrames = 0;
        int startFrame = 0;
        int endFrame = 0;
        double startTime = 0.0;
        double endTime = 0.0;
        friend bool operator==(const KeywordDetection&, const KeywordDetection&) = default;
    };

    struct SpotKeywordsResult {
        std::vector<KeywordDetection> detections;
        CtcLogProbs logProbs;
        double frameDuration = 0.0;
        int totalFrames = 0;
    };

    // The matrix of one window or of a joined long recording.
    struct CtcLogProbResult {
        CtcLogProbs logProbs;
        double frameDuration = 0.0;
        int totalFrames = 0;
        std::size_t audioSamplesUsed = 0;
    };

    CtcKeywordSpotter(CtcModels models, int blankId);

    const CtcModels& models() const noexcept { return m_models; }
    int blankId() const noexcept { return m_blankId; }

    static constexpr int sampleRate = 16000;
    static constexpr int maxModelSamples = 240000;
    static constexpr int chunkOverlapSamples = 32000;
    static constexpr float temperature = 1.0f;
    static constexpr float blankBias = 0.0f;

    SpotKeywordsResult spotKeywordsFromLogProbs(const CtcLogProbs& logProbs, double frameDuration,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore = std::nullopt) const;

    CtcDPAlgorithm::Spot ctcWordSpotConstrained(const CtcLogProbs& logProbs, std::span<const int> keywordTokens,
                                                int searchStartFrame, int searchEndFrame) const;

    static CtcLogProbs applyLogSoftmax(const CtcLogProbs& rawLogits, int blankId, float temperature = 1.0f,
                                       float blankBias = 0.0f);

    // Runs the models over 16 kHz samples (windows of 15 s, one after another; `stopToken` is
    // checked between them) and spots the vocabulary in the result.
    std::expected<SpotKeywordsResult, ASRError> spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                                                         const CustomVocabularyContext& customVocabulary,
                                                                         std::optional<float> minScore = std::nullopt,
                                                                         std::stop_token stopToken = {}) const;

    // The matrix alone: one window up to maxModelSamples, else overlapping chunks joined.
    std::expected<CtcLogProbResult, ASRError> computeLogProbs(std::span<const float> audioSamples,
                                                              std::stop_token stopToken = {}) const;

    // The chunks a long recording is cut into: [start, end) sample ranges.
    static std::vector<std::pair<std::size_t, std::size_t>> chunkRanges(std::size_t sampleCount);
    // Frames of two overlapping chunks averaged in the probability domain.
    static float averageLogProbs(float a, float b);

private:
    std::expected<CtcLogProbResult, ASRError> computeWithStagedModels(std::span<const float> audioSamples) const;
    std::expected<CtcLogProbResult, ASRError> computeLogProbsChunked(std::span<const float> audioSamples,
                                                                     std::stop_token stopToken) const;

    CtcModels m_models;
    int m_blankId = 0;
};

}  // namespace vocalbrook
