#pragma once

#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcKeywordSpotter.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTypes.h"

#include <expected>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace vocalbrook {

// Corrects a finished transcript towards user terms heard by a separate CTC model: a detected
// term replaces the transcript span most like it, or is inserted where it was heard.
class CanaryKeywordBooster {
public:
    struct Result {
        std::string text;
        std::vector<std::string> detected;  // sorted
        std::vector<std::string> applied;  // in the order written
        friend bool operator==(const Result&, const Result&) = default;
    };

    struct Settings {
        float minScore = 0.0f;
        float minSimilarity = 0.0f;
        float maxSimilarity = 0.97f;
        bool insertOnMiss = false;
        float insertScoreFloor = 0.0f;
    };

    using LoadError = std::variant<AsrModelsError, CtcTokenizer::Error>;

    CanaryKeywordBooster(std::shared_ptr<const CtcKeywordSpotter> spotter, std::shared_ptr<const CtcTokenizer> tokenizer,
                         Settings settings);

    static std::expected<CanaryKeywordBooster, LoadError> load(float minScore, float minSimilarity, bool insertOnMiss,
                                                               float insertScoreFloor);

    std::expected<Result, ASRError> boost(const std::string& transcript, std::span<const float> audioSamples,
                                          const CustomVocabularyContext& vocabulary, std::stop_token stopToken = {}) const;

    // The edit itself, from the spotter's detections and the audio's length in samples.
    static Result apply(const std::string& transcript, const std::vector<CtcKeywordSpotter::KeywordDetection>& detections,
                        std::size_t sampleCount, const Settings& settings);

    const Settings& settings() const noexcept { return m_settings; }

private:
    CustomVocabularyContext tokenized(const CustomVocabularyContext& vocabulary) const;

    std::shared_ptr<const CtcKeywordSpotter> m_spotter;
    std::shared_ptr<const CtcTokenizer> m_tokenizer;
    Settings m_settings;
};

}  // namespace vocalbrook
