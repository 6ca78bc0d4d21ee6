#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedComputeUnits.h"
#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedEngineError.h"
#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedModelStore.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedVariant.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/English/DozuraZedEnglishPhonemizer.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinCustomLexicon.h"
#include "Vocalbrook/TTS/DozuraZed/Pipeline/DozuraZedStage.h"
#include "Vocalbrook/TTS/G2P/G2PModel.h"
#include "Vocalbrook/TTS/Shared/LexiconAssetCache.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vocalbrook {

// The Kokoro engine's entry: text (or a ready phoneme string) in one of five languages to 24 kHz
// mono speech, as WAV bytes or with the values in between. One call at a time: the lock is held
// through each call, model loading and downloads included. Blocking; call from a worker thread.
class DozuraZedManager {
public:
    struct Options {
        std::optional<std::string> defaultVoice{};
        std::optional<std::filesystem::path> directory{};  // the models folder; the synthesis cache's by default
        DozuraZedComputeUnits computeUnits = DozuraZedComputeUnits::defaultUnits();
        std::shared_ptr<DozuraZedModelStore> modelStore{};  // given: directory and units are not used
        G2PModel* englishFallback = nullptr;  // the process-wide model by default
    };

    explicit DozuraZedManager(DozuraZedVariant variant);
    DozuraZedManager(DozuraZedVariant variant, Options options);

    // Loads the models and the variant's front-end assets; optionally warms voice packs.
    std::expected<void, DozuraZedEngineError> initialize(const std::optional<std::set<std::string>>& preloadVoices = {},
                                                         std::stop_token stop = {});
    bool isAvailable() const;
    void setDefaultVoice(std::string voice);
    // Replaces the English word → phoneme entries; the next English request uses them.
    void setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon);
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    void cleanup();

    std::expected<std::vector<std::uint8_t>, DozuraZedEngineError> synthesize(std::string_view text,
                                                                              std::optional<std::string> voice = {},
                                                                              float speed = 1.0F, std::stop_token stop = {});
    std::expected<DozuraZedSynthesisResult, DozuraZedEngineError> synthesizeDetailed(std::string_view text,
                                                                                     std::optional<std::string> voice = {},
                                                                                     float speed = 1.0F,
                                                                                     std::stop_token stop = {});
    // The phoneme string is used as it is: no normalisation, no front end.
    std::expected<std::vector<std::uint8_t>, DozuraZedEngineError> synthesizeFromPhonemes(
        std::string_view phonemes, std::optional<std::string> voice = {}, float speed = 1.0F, std::stop_token stop = {});
    std::expected<DozuraZedSynthesisResult, DozuraZedEngineError> synthesizeFromPhonemesDetailed(
        std::string_view phonemes, std::optional<std::string> voice = {}, float speed = 1.0F, std::stop_token stop = {});
    std::expected<std::string, DozuraZedEngineError> phonemes(std::string_view text, std::stop_token stop = {});

    DozuraZedVariant variant() const noexcept { return m_variant; }
    const std::shared_ptr<DozuraZedModelStore>& store() const noexcept { return m_store; }

    // Every scalar ASCII punctuation or letter (no digit), Latin with diacritics, IPA, Greek,
    // phonetic extensions, dashes, quotes or angle quotes.
    static bool looksLikePrecomputedJapaneseIPA(std::string_view text);

private:
    struct FrontEndResult {
        std::optional<std::string> normalizedText;
        std::string phonemes;
    };
    std::expected<FrontEndResult, DozuraZedEngineError> resolveFrontend(std::string_view text, std::stop_token stop);
    std::shared_ptr<const DozuraZedEnglishPhonemizer> ensureEnglishPhonemizer(std::stop_token stop);
    std::expected<DozuraZedSynthesisResult, DozuraZedEngineError> synthesizePhonemes(std::string_view phonemes,
                                                                                     const std::optional<std::string>& voice,
                                                                                     float speed, std::stop_token stop);
    static std::expected<std::string, DozuraZedError> nonEmpty(std::string phonemes, std::string_view text);

    AppLogger m_logger{"DozuraZedManager"};
    mutable std::recursive_mutex m_mutex;
    const std::shared_ptr<DozuraZedModelStore> m_store;
    const DozuraZedVariant m_variant;
    std::string m_defaultVoice;
    G2PModel* const m_englishFallback;
    std::shared_ptr<const DozuraZedEnglishPhonemizer> m_englishPhonemizer;
    std::unordered_map<std::string, std::string> m_englishCustomLexicon;
    LexiconAssetCache m_englishLexiconCache;
};

}  // namespace vocalbrook
