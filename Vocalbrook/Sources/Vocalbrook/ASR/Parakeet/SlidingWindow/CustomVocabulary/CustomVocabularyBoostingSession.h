#pragma once

#include "VocabularyRescorer.h"
#include "Vocalbrook/ASR/VocabularyBoosting.h"

#include <expected>
#include <memory>
#include <optional>

namespace vocalbrook {

// Applies one vocabulary to a recogniser's output: spots the terms in the audio, then lets the
// rescorer replace misheard spans. Immutable once made; `rescore` keeps nothing between calls.
class CustomVocabularyBoostingSession final : public VocabularyBoostingSession {
public:
    // Fills missing CTC token ids (terms without any are dropped) and loads the tokenizer from the
    // models' cache folder.
    static std::expected<std::unique_ptr<CustomVocabularyBoostingSession>, CtcTokenizer::Error>
    make(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
         const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

    // The unified recognisers' configuration when their caller gives none.
    static const VocabularyRescorer::Config& itnDefaultConfig();

    std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text,
                                                             const std::vector<TokenTiming>& tokenTimings,
                                                             std::span<const float> audioSamples) override;

    const CustomVocabularyContext& vocabulary() const noexcept { return m_rescorer.vocabulary; }
    const ContextBiasingConstants::VocabSizeConfig& vocabSizeConfig() const noexcept { return m_vocabSizeConfig; }

    // The spotted terms, each once, in order of first appearance, in the case of their first detection.
    static std::vector<std::string> detectedTermTexts(std::vector<CtcKeywordSpotter::KeywordDetection> detections);

    CustomVocabularyBoostingSession(VocabularyRescorer rescorer, ContextBiasingConstants::VocabSizeConfig vocabSizeConfig);

private:
    AppLogger m_logger{"VocabBoosting"};
    VocabularyRescorer m_rescorer;
    ContextBiasingConstants::VocabSizeConfig m_vocabSizeConfig;
};

// The factory the recognisers take: a tokenizer failure becomes `setupFailed` with its text.
VocabularyBoostingFactory makeVocabularyBoostingFactory();

}  // namespace vocalbrook
