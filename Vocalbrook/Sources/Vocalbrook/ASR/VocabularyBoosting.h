#pragma once

#include "Vocalbrook/ASR/Parakeet/ASRTypes.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vocalbrook {

// What the custom-vocabulary subsystem offers the streaming recogniser. The recogniser passes the
// vocabulary, the CTC models and the rescorer settings on unchanged and reads only what is named
// below; the custom-vocabulary subsystem owns their meaning.

struct CustomVocabularyTerm {
    std::string text;
    std::optional<float> weight = std::nullopt;  // the multilingual recogniser's per-token bonus, when set
    std::optional<std::vector<std::string>> aliases = std::nullopt;  // other written forms
    friend bool operator==(const CustomVocabularyTerm&, const CustomVocabularyTerm&) = default;
};

struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;  // the recogniser reads only their number
    double alpha = 0.0;
    double minCtcScore = 0.0;
    double minSimilarity = 0.0;
    double minCombinedConfidence = 0.0;
    int minTermLength = 0;
};

// The CTC keyword-spotting model set.
struct CtcModels {
    std::shared_ptr<MLModel> model;
    std::vector<std::string> vocabulary;
};

struct VocabularyRescorer {
    // The rescorer's tuning, defined by the custom-vocabulary subsystem.
    struct Config {
        friend bool operator==(const Config&, const Config&) = default;
    };

    struct RescoringResult {
        std::string originalWord;
        float originalScore = 0.0f;
        std::optional<std::string> replacementWord;
        std::optional<float> replacementScore;
        bool shouldReplace = false;
        std::string reason;
        friend bool operator==(const RescoringResult&, const RescoringResult&) = default;
    };

    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;
        bool wasModified = false;
        std::vector<std::string> detectedTerms;
        friend bool operator==(const RescoreOutput&, const RescoreOutput&) = default;
    };
};

struct VocabularyBoostingError {
    enum class Kind {
        // No custom-vocabulary implementation was handed to the recogniser.
        unavailable,
        setupFailed,
    };

    Kind kind = Kind::setupFailed;
    std::string message;  // setupFailed

    std::string userMessage() const;
    friend bool operator==(const VocabularyBoostingError&, const VocabularyBoostingError&) = default;
};

std::ostream& operator<<(std::ostream& os, const VocabularyBoostingError& error);

// CTC keyword spotting and rescoring of decoded text against one vocabulary.
class VocabularyBoostingSession {
public:
    virtual ~VocabularyBoostingSession() = default;

    // Token timings are relative to `audioSamples`. None when nothing can be rescored (no CTC
    // log-probabilities, or a failure, which the session logs itself); never fails.
    virtual std::optional<VocabularyRescorer::RescoreOutput>
    rescore(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
            std::span<const float> audioSamples) = 0;
};

// Tokenises the vocabulary's terms and builds the keyword spotter and the rescorer for them.
using VocabularyBoostingFactory = std::function<std::expected<std::unique_ptr<VocabularyBoostingSession>,
                                                              VocabularyBoostingError>(
    const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
    const std::optional<VocabularyRescorer::Config>& config)>;

}  // namespace vocalbrook
