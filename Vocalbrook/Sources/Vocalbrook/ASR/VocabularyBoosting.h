#pragma once

#include "Vocalbrook/ASR/Parakeet/ASRTypes.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcModels.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTypes.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.h"

#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vocalbrook {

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
