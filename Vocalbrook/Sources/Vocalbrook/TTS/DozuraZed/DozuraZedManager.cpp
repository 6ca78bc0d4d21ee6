#include "Vocalbrook/TTS/DozuraZed/DozuraZedManager.h"

#include "Vocalbrook/Shared/AudioConverter.h"
#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedResourceDownloader.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/English/EnglishTextNormalizer.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Japanese/JapaneseCutlet.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinNumberNormalizer.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/RomanceNumberNormalizer.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Spanish/SpanishG2P.h"

#include <unordered_set>

namespace vocalbrook {

namespace {

std::shared_ptr<DozuraZedModelStore> storeFor(DozuraZedVariant variant, DozuraZedManager::Options& options)
{
    if (options.modelStore) return std::move(options.modelStore);
    return std::make_shared<DozuraZedModelStore>(options.directory, options.computeUnits, variant);
}

}  // namespace

DozuraZedManager::DozuraZedManager(DozuraZedVariant variant) : DozuraZedManager(variant, Options{}) {}

DozuraZedManager::DozuraZedManager(DozuraZedVariant variant, Options options)
    : m_store(storeFor(variant, options)),
      m_variant(variant),
      m_defaultVoice(options.defaultVoice.value_or(std::string(defaultVoice(variant)))),
      m_englishFallback(options.englishFallback ? options.englishFallback : &G2PModel::shared())
{
}

std::expected<void, DozuraZedEngineError> DozuraZedManager::initialize(
    const std::optional<std::set<std::string>>& preloadVoices, std::stop_token stop)
{
    const std::lock_guard guard(m_mutex);
    if (auto loaded = m_store->loadIfNeeded(stop); !loaded) return loaded;
    switch (m_variant) {
    case DozuraZedVariant::english:
        if (auto assets = DozuraZedResourceDownloader::ensureG2PAssets(std::nullopt, {}, stop); !assets) {
            return std::unexpected(engineError(assets.error()));
        }
        if (auto model = m_englishFallback->loadIfNeeded(); !model) return std::unexpected(model.error());
        (void)DozuraZedResourceDownloader::ensureEnglishLexicon(std::nullopt, stop);
        break;
    case DozuraZedVariant::mandarin:
    case DozuraZedVariant::japanese: break;
    case DozuraZedVariant::spanish: (void)m_store->spanishLexicon(stop); break;
    case DozuraZedVariant::french:
        if (auto g2p = m_store->frenchG2PPipeline(stop); !g2p) return std::unexpected(g2p.error());
        if (auto assets = DozuraZedResourceDownloader::ensureMultilingualG2PAssets(std::nullopt, {}, stop); !assets) {
            return std::unexpected(engineError(assets.error()));
        }
        break;
    }
    if (preloadVoices) {
        for (const std::string& voice : *preloadVoices) {
            if (auto pack = m_store->voicePack(voice, stop); !pack) return std::unexpected(pack.error());
        }
    }
    return {};
}

bool DozuraZedManager::isAvailable() const
{
    return m_store->isLoaded();
}

void DozuraZedManager::setDefaultVoice(std::string voice)
{
    const std::lock_guard guard(m_mutex);
    m_defaultVoice = std::move(voice);
}

void DozuraZedManager::setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon)
{
    const std::lock_guard guard(m_mutex);
    m_englishCustomLexicon = std::move(lexicon);
    m_englishPhonemizer.reset();
}

void DozuraZedManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon)
{
    const std::lock_guard guard(m_mutex);
    m_store->setMandarinCustomLexicon(std::move(lexicon));
}

void DozuraZedManager::cleanup()
{
    const std::lock_guard guard(m_mutex);
    m_store->cleanup();
    m_englishPhonemizer.reset();
}

std::expected<DozuraZedSynthesisResult, DozuraZedEngineError> DozuraZedManager::synthesizeDetailed(
    std::string_view text, std::optional<std::string> voice, float speed, std::stop_token stop)
{
    const std::lock_guard guard(m_mutex);
    auto frontEnd = resolveFrontend(text, stop);
    if (!frontEnd) return std::unexpected(frontEnd.error());
    auto result = synthesizePhonemes(frontEnd->phonemes, voice, speed, stop);
    if (!result) return result;
    result->normalizedText = std::move(frontEnd->normalizedText);
    result->phonemes = std::move(frontEnd->phonemes);
    return result;
}

std::expected<std::vector<std::uint8_t>, DozuraZedEngineError> DozuraZedManager::synthesize(
    std::string_view text, std::optional<std::string> voice, float speed, std::stop_token stop)
{
    auto result = synthesizeDetailed(text, std::move(voice), speed, std::move(stop));
    if (!result) return std::unexpected(result.error());
    return AudioWAV::data(result->samples, result->sampleRate, false);
}

std::expected<DozuraZedSynthesisResult, DozuraZedEngineError> DozuraZedManager::synthesizeFromPhonemesDetailed(
    std::string_view phonemes, std::optional<std::string> voice, float speed, std::stop_token stop)
{
    const std::lock_guard guard(m_mutex);
    auto result = synthesizePhonemes(phonemes, voice, speed, stop);
    if (!result) return result;
    result->normalizedText.reset();
    result->phonemes = std::string(phonemes);
    return result;
}

std::expected<std::vector<std::uint8_t>, DozuraZedEngineError> DozuraZedManager::synthesizeFromPhonemes(
    std::string_view phonemes, std::optional<std::string> voice, float speed, std::stop_token stop)
{
    auto result = synthesizeFromPhonemesDetailed(phonemes, std::move(voice), speed, std::move(stop));
    if (!result) return std::unexpected(result.error());
    return AudioWAV::data(result->samples, result->sampleRate, false);
}

std::expected<std::string, DozuraZedEngineError> DozuraZedManager::phonemes(std::string_view text, std::stop_token stop)
{
    const std::lock_guard guard(m_mutex);
    auto frontEnd = resolveFrontend(text, std::move(stop));
    if (!frontEnd) return std::unexpected(frontEnd.error());
    return std::move(frontEnd->phonemes);
}

std::expected<DozuraZedSynthesisResult, DozuraZedEngineError> DozuraZedManager::synthesizePhonemes(
    std::string_view phonemes, const std::optional<std::string>& voice, float speed, std::stop_token stop)
{
    if (auto loaded = m_store->loadIfNeeded(stop); !loaded) return std::unexpected(loaded.error());
    auto vocab = m_store->vocabulary();
    if (!vocab) return std::unexpected(DozuraZedError::modelNotLoaded("vocab.json"));
    auto pack = m_store->voicePack(voice.value_or(m_defaultVoice), stop);
    if (!pack) return std::unexpected(pack.error());
    auto ids = vocab->encode(phonemes);
    if (!ids) return std::unexpected(ids.error());
    const auto style = pack->slice(static_cast<std::int64_t>(DozuraZedVocab::phonemeLength(phonemes)));
    auto result = DozuraZedSynthesizer::synthesize(*ids, style.styleS, style.styleTimbre, speed, *m_store, stop);
    if (!result) return std::unexpected(engineError(result.error()));
    return std::move(*result);
}

std::expected<DozuraZedManager::FrontEndResult, DozuraZedEngineError> DozuraZedManager::resolveFrontend(
    std::string_view text, std::stop_token stop)
{
    switch (m_variant) {
    case DozuraZedVariant::english: {
        std::string normalized = EnglishTextNormalizer::normalize(text);
        const auto phonemizer = ensureEnglishPhonemizer(stop);
        G2PModel* const model = m_englishFallback;
        const DozuraZedEnglishPhonemizer::Fallback fallback
            = [model, stop](const std::string& word) -> std::expected<std::optional<DozuraZedEnglishPhonemizer::Pieces>, DozuraZedError> {
            auto pieces = model->phonemize(word, stop);
            if (!pieces) {
                if (pieces.error().kind == G2PModelError::Kind::cancelled) return std::unexpected(DozuraZedError::cancelled());
                return std::unexpected(DozuraZedError::inputProcessingFailed(pieces.error().userMessage()));
            }
            return *pieces;
        };
        auto phonemes = phonemizer->phonemize(normalized, fallback);
        if (!phonemes) return std::unexpected(phonemes.error());
        return FrontEndResult{std::move(normalized), std::move(*phonemes)};
    }
    case DozuraZedVariant::mandarin: {
        if (auto loaded = m_store->loadIfNeeded(stop); !loaded) return std::unexpected(loaded.error());
        std::string input = MandarinG2P::looksLikeHanzi(text) ? std::string(text) : MandarinNumberNormalizer::normalize(text);
        // Still no Han character: a ready phoneme string.
        if (!MandarinG2P::looksLikeHanzi(input)) return FrontEndResult{std::nullopt, std::move(input)};
        auto g2p = m_store->mandarinG2PPipeline(stop);
        if (!g2p) return std::unexpected(g2p.error());
        auto phonemes = (*g2p)->phonemize(input, stop);
        if (!phonemes) return std::unexpected(phonemes.error());
        return FrontEndResult{std::move(input), std::move(*phonemes)};
    }
    case DozuraZedVariant::japanese: {
        if (!text.empty() && looksLikePrecomputedJapaneseIPA(text)) return FrontEndResult{std::nullopt, std::string(text)};
        std::string folded = JapaneseCutlet::foldingHalfWidthForms(text);
        auto g2p = m_store->japaneseG2PPipeline(stop);
        if (!g2p) return std::unexpected(g2p.error());
        auto phonemes = (*g2p)->phonemize(folded);
        if (!phonemes) return std::unexpected(phonemes.error());
        return FrontEndResult{std::move(folded), std::move(*phonemes)};
    }
    case DozuraZedVariant::spanish: {
        std::string normalized = RomanceNumberNormalizer::normalize(text, RomanceNumberNormalizer::Language::spanish);
        const DozuraZedLexicon lexicon = m_store->spanishLexicon(stop);
        auto phonemes = nonEmpty(SpanishG2P::phonemize(normalized, lexicon), text);
        if (!phonemes) return std::unexpected(phonemes.error());
        return FrontEndResult{std::move(normalized), std::move(*phonemes)};
    }
    case DozuraZedVariant::french: {
        std::string normalized = RomanceNumberNormalizer::normalize(text, RomanceNumberNormalizer::Language::french);
        auto g2p = m_store->frenchG2PPipeline(stop);
        if (!g2p) return std::unexpected(g2p.error());
        auto raw = (*g2p)->phonemize(normalized);
        if (!raw) return std::unexpected(raw.error());
        auto phonemes = nonEmpty(std::move(*raw), text);
        if (!phonemes) return std::unexpected(phonemes.error());
        return FrontEndResult{std::move(normalized), std::move(*phonemes)};
    }
    }
    return std::unexpected(DozuraZedError::inputProcessingFailed("unknown variant"));
}

std::shared_ptr<const DozuraZedEnglishPhonemizer> DozuraZedManager::ensureEnglishPhonemizer(std::stop_token stop)
{
    if (m_englishPhonemizer) return m_englishPhonemizer;
    const auto degraded = [&](std::unordered_set<std::string> punctuation) {
        return std::make_shared<const DozuraZedEnglishPhonemizer>(DozuraZedEnglishPhonemizer::Table{},
                                                                  DozuraZedEnglishPhonemizer::Table{},
                                                                  m_englishCustomLexicon, std::move(punctuation));
    };
    const auto warn = [&](const std::string& description) {
        m_logger.warning("English lexicon unavailable (" + description + "); using BART G2P only");
    };
    auto loaded = m_store->loadIfNeeded(stop);
    auto vocab = loaded ? m_store->vocabulary() : std::unexpected(DozuraZedError::modelNotLoaded("vocab.json"));
    if (!loaded || !vocab) {
        warn(loaded ? vocab.error().userMessage() : describe(loaded.error()));
        return degraded({});
    }
    std::unordered_set<std::string> punctuation;
    std::unordered_set<std::string> tokens;
    for (const std::string& symbol : vocab->symbols()) {
        tokens.insert(symbol);
        const auto scalars = G2PUnicode::scalars(symbol);
        if (scalars.empty()) continue;
        const char32_t first = scalars.front();
        if (!G2PUnicode::isLetter(first) && !G2PUnicode::isNumber(first) && !G2PUnicode::isWhitespace(first)) {
            punctuation.insert(symbol);
        }
    }
    auto folder = DozuraZedResourceDownloader::ensureEnglishLexicon(std::nullopt, stop);
    if (!folder) return degraded(std::move(punctuation));
    if (auto cache = m_englishLexiconCache.ensureLoaded(*folder, tokens); !cache) {
        warn(cache.error().userMessage());
        return degraded(std::move(punctuation));
    }
    auto tables = m_englishLexiconCache.lexicons();
    m_englishPhonemizer = std::make_shared<const DozuraZedEnglishPhonemizer>(
        std::move(tables.word), std::move(tables.caseSensitive), m_englishCustomLexicon, std::move(punctuation));
    return m_englishPhonemizer;
}

std::expected<std::string, DozuraZedError> DozuraZedManager::nonEmpty(std::string phonemes, std::string_view text)
{
    if (G2PUnicode::containsLetter(phonemes)) return phonemes;
    return std::unexpected(
        DozuraZedError::inputProcessingFailed("G2P produced no phonemes for '" + std::string(text) + "'."));
}

bool DozuraZedManager::looksLikePrecomputedJapaneseIPA(std::string_view text)
{
    for (const char32_t scalar : G2PUnicode::scalars(text)) {
        const bool allowed = (scalar >= 0x20 && scalar <= 0x2F) || (scalar >= 0x3A && scalar <= 0x7E) || scalar == 0xAB
            || scalar == 0xBB || (scalar >= 0xC0 && scalar <= 0x3FF) || (scalar >= 0x1D00 && scalar <= 0x1DBF)
            || (scalar >= 0x2010 && scalar <= 0x2027) || (scalar >= 0x2039 && scalar <= 0x203A);
        if (!allowed) return false;
    }
    return true;
}

}  // namespace vocalbrook
