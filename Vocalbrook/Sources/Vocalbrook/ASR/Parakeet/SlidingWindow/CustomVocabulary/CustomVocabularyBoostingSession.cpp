#include "CustomVocabularyBoostingSession.h"

#include "VocabularyText.h"

#include <algorithm>
#include <set>

namespace vocalbrook {

CustomVocabularyBoostingSession::CustomVocabularyBoostingSession(VocabularyRescorer rescorer,
                                                                 ContextBiasingConstants::VocabSizeConfig vocabSizeConfig)
    : m_rescorer(std::move(rescorer)), m_vocabSizeConfig(vocabSizeConfig)
{
}

const VocabularyRescorer::Config& CustomVocabularyBoostingSession::itnDefaultConfig()
{
    static const VocabularyRescorer::Config config{true,
                                                   3,
                                                   ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
                                                   ContextBiasingConstants::defaultShortTermCbwTaperExponent(),
                                                   0.3f,
                                                   0.5f,
                                                   ContextBiasingConstants::defaultSpotterRescueEnabled()};
    return config;
}

std::expected<std::unique_ptr<CustomVocabularyBoostingSession>, CtcTokenizer::Error>
CustomVocabularyBoostingSession::make(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                      const std::optional<VocabularyRescorer::Config>& config)
{
    const AppLogger logger("VocabBoosting");
    const std::filesystem::path folder = CtcModels::defaultCacheDirectory(ctcModels.variant);
    CustomVocabularyContext tokenized = vocabulary;
    const bool allTokenized = std::all_of(vocabulary.terms.begin(), vocabulary.terms.end(), [](const auto& term) {
        return term.ctcTokenIds && !term.ctcTokenIds->empty();
    });
    if (!allTokenized) {
        auto tokenizer = CtcTokenizer::load(folder);
        if (!tokenizer) return std::unexpected(tokenizer.error());
        tokenized.terms.clear();
        int count = 0;
        std::vector<std::string> dropped;
        for (const CustomVocabularyTerm& term : vocabulary.terms) {
            if (term.ctcTokenIds && !term.ctcTokenIds->empty()) {
                tokenized.terms.push_back(term);
                continue;
            }
            std::vector<int> ids = (*tokenizer)->encode(term.text);
            if (ids.empty()) {
                dropped.push_back(term.text);
                continue;
            }
            tokenized.terms.emplace_back(term.text, term.weight, term.aliases, term.tokenIds, std::move(ids), term.minSimilarity);
            ++count;
        }
        logger.info("Tokenized " + std::to_string(count) + " vocabulary term(s) with the CTC tokenizer");
        for (const std::string& text : dropped) {
            logger.warning("Vocabulary term '" + text + "' produced no CTC tokens; dropped");
        }
    }
    if (tokenized.terms.empty()) {
        logger.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
    }
    CtcKeywordSpotter spotter(ctcModels, static_cast<int>(ctcModels.vocabulary.size()));
    const auto sizeConfig = ContextBiasingConstants::rescorerConfig(static_cast<int>(tokenized.terms.size()));
    auto rescorer = VocabularyRescorer::create(std::move(spotter), std::move(tokenized),
                                               config.value_or(VocabularyRescorer::Config::defaultConfig()), folder);
    if (!rescorer) return std::unexpected(rescorer.error());
    return std::make_unique<CustomVocabularyBoostingSession>(std::move(*rescorer), sizeConfig);
}

std::vector<std::string>
CustomVocabularyBoostingSession::detectedTermTexts(std::vector<CtcKeywordSpotter::KeywordDetection> detections)
{
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.startTime < b.startTime; });
    std::vector<std::string> texts;
    std::set<std::string> seen;
    for (const auto& detection : detections) {
        if (seen.insert(detection.term.textLowercased).second) texts.push_back(detection.term.text);
    }
    return texts;
}

std::optional<VocabularyRescorer::RescoreOutput>
CustomVocabularyBoostingSession::rescore(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                                         std::span<const float> audioSamples)
{
    if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;
    auto spotted = m_rescorer.spotter.spotKeywordsWithLogProbs(audioSamples, m_rescorer.vocabulary);
    if (!spotted) {
        m_logger.warning("Vocabulary rescoring failed: " + spotted.error().userMessage());
        return std::nullopt;
    }
    if (spotted->logProbs.empty()) {
        m_logger.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    const float floor = std::max(m_rescorer.vocabulary.minSimilarity, m_vocabSizeConfig.minSimilarity);
    VocabularyRescorer::RescoreOutput output = m_rescorer.ctcTokenRescore(
        text, tokenTimings, spotted->logProbs, spotted->frameDuration, m_vocabSizeConfig.cbw, 0.5, floor);
    std::vector<std::string> detected = detectedTermTexts(std::move(spotted->detections));
    if (output.wasModified) {
        m_logger.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) + " replacement(s)");
        for (const auto& replacement : output.replacements) {
            if (!replacement.shouldReplace) continue;
            m_logger.debug("  '" + replacement.originalWord + "' \u2192 '" + replacement.replacementWord.value_or("") + "'");
        }
        output.detectedTerms = std::move(detected);
        return output;
    }
    if (!detected.empty()) return VocabularyRescorer::RescoreOutput{text, std::move(output.replacements), false, std::move(detected)};
    return std::nullopt;
}

VocabularyBoostingFactory makeVocabularyBoostingFactory()
{
    return [](const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
              const std::optional<VocabularyRescorer::Config>& config)
               -> std::expected<std::unique_ptr<VocabularyBoostingSession>, VocabularyBoostingError> {
        auto session = CustomVocabularyBoostingSession::make(vocabulary, ctcModels, config);
        if (!session) {
            return std::unexpected(VocabularyBoostingError{VocabularyBoostingError::Kind::setupFailed,
                                                           session.error().userMessage()});
        }
        return std::unique_ptr<VocabularyBoostingSession>(std::move(*session));
    };
}

}  // namespace vocalbrook
