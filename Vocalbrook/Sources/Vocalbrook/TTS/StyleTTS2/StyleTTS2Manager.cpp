#include "Vocalbrook/TTS/StyleTTS2/StyleTTS2Manager.h"

#include "Vocalbrook/Shared/AudioConverter.h"
#include "Vocalbrook/TTS/G2P/G2PModel.h"
#include "Vocalbrook/TTS/Shared/LexiconAssetCache.h"
#include "Vocalbrook/TTS/Shared/PhonemeChunker.h"
#include "Vocalbrook/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.h"
#include "Vocalbrook/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.h"

#include <unordered_set>

namespace fs = std::filesystem;

namespace vocalbrook {

StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, MLComputeUnits computeUnits, G2PModel* g2p)
    : m_directory(std::move(directory)), m_computeUnits(computeUnits), m_g2p(g2p)
{
}

StyleTTS2Manager::~StyleTTS2Manager() = default;

std::expected<std::unique_ptr<StyleTTS2Manager>, StyleTTS2Error> StyleTTS2Manager::downloadAndCreate(
    std::optional<fs::path> cacheDirectory, MLComputeUnits computeUnits)
{
    auto manager = std::make_unique<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits);
    if (auto initialized = manager->initialize(); !initialized) return std::unexpected(initialized.error());
    return manager;
}

bool StyleTTS2Manager::isAvailable() const
{
    const std::lock_guard lock(m_lock);
    return m_synthesizer != nullptr;
}

std::expected<void, StyleTTS2Error> StyleTTS2Manager::initialize()
{
    const std::lock_guard lock(m_lock);
    if (m_synthesizer) return {};
    m_logger.info("StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. "
                  "Pass IPA directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
    auto store = std::make_shared<StyleTTS2ModelStore>(m_directory, m_computeUnits);
    if (auto loaded = store->loadIfNeeded(); !loaded) return std::unexpected(loaded.error());
    m_store = store;

    if (auto assets = StyleTTS2ResourceDownloader::ensureG2PAssets(); !assets) return std::unexpected(assets.error());
    auto lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache();
    if (!lexiconFolder) return std::unexpected(lexiconFolder.error());
    G2PModel& g2p = m_g2p ? *m_g2p : G2PModel::shared();
    if (auto model = g2p.loadIfNeeded(); !model) {
        return std::unexpected(StyleTTS2Error::underlying(model.error().userMessage()));
    }

    std::unordered_set<std::string> allowed;
    for (const auto& symbol : StyleTTS2TextCleaner::symbols()) allowed.insert(symbol);
    LexiconAssetCache cache;
    if (auto lexicon = cache.ensureLoaded(*lexiconFolder, allowed); lexicon) {
        auto tables = cache.lexicons();
        m_logger.info("Loaded Misaki lexicon cache: " + std::to_string(tables.word.size()) + " lower entries, "
                      + std::to_string(tables.caseSensitive.size()) + " case-sensitive entries");
        m_phonemizer = std::make_shared<const StyleTTS2Phonemizer>(std::move(tables.word),
                                                                   std::move(tables.caseSensitive), m_g2p);
    } else {
        m_logger.warning("Lexicon cache load failed (" + lexicon.error().userMessage()
                         + "); falling back to G2P-only path");
        m_phonemizer = std::make_shared<const StyleTTS2Phonemizer>(StyleTTS2Phonemizer::Table{},
                                                                   StyleTTS2Phonemizer::Table{}, m_g2p);
    }
    m_melExtractor = StyleTTS2MelExtractor::makeDefault();
    m_synthesizer = std::make_shared<const StyleTTS2Synthesizer>(store);
    m_logger.info("StyleTTS2 ready (compute units: " + std::string(toString(m_computeUnits)) + ")");
    return {};
}

std::expected<std::vector<float>, StyleTTS2Error> StyleTTS2Manager::loadReferenceAudio(const fs::path& url) const
{
    const AudioConverter converter(static_cast<double>(StyleTTS2Constants::sampleRate), false);
    auto samples = converter.resampleAudioFile(url);
    if (!samples) return std::unexpected(StyleTTS2Error::unsupportedReferenceAudio(samples.error().userMessage()));
    return std::move(*samples);
}

std::expected<StyleTTS2MelExtractor::Spectrogram, StyleTTS2Error> StyleTTS2Manager::checkedMel(
    const StyleTTS2MelExtractor& extractor, const fs::path& url) const
{
    auto audio = loadReferenceAudio(url);
    if (!audio) return std::unexpected(audio.error());
    auto spectrogram = extractor.compute(*audio);
    if (spectrogram.frames <= 0) {
        return std::unexpected(StyleTTS2Error::unsupportedReferenceAudio(
            "reference audio at " + url.filename().string() + " yielded 0 mel frames"));
    }
    return spectrogram;
}

std::expected<std::vector<float>, StyleTTS2Error> StyleTTS2Manager::synthesizeOne(std::span<const std::int32_t> tokenIds,
                                                                                  const fs::path& referenceAudio,
                                                                                  float alpha, float beta,
                                                                                  std::uint64_t noiseSeed)
{
    std::shared_ptr<const StyleTTS2MelExtractor> extractor;
    std::shared_ptr<const StyleTTS2Synthesizer> synthesizer;
    {
        const std::lock_guard lock(m_lock);
        extractor = m_melExtractor;
        synthesizer = m_synthesizer;
    }
    if (!extractor || !synthesizer) return std::unexpected(StyleTTS2Error::notInitialized());
    auto mel = checkedMel(*extractor, referenceAudio);
    if (!mel) return std::unexpected(mel.error());
    return synthesizer->synthesize(tokenIds, mel->mel, mel->frames, alpha, beta, noiseSeed);
}

std::expected<std::vector<float>, StyleTTS2Error> StyleTTS2Manager::synthesize(std::string_view text,
                                                                               const fs::path& referenceAudio,
                                                                               float alpha, float beta,
                                                                               std::uint64_t noiseSeed)
{
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    {
        const std::lock_guard lock(m_lock);
        phonemizer = m_phonemizer;
    }
    if (!phonemizer) return std::unexpected(StyleTTS2Error::notInitialized());
    auto phonemes = phonemizer->phonemize(text);
    if (!phonemes) return std::unexpected(phonemes.error());
    const auto pieces = PhonemeChunker::chunk(*phonemes, StyleTTS2Constants::maxPhonemeChunkChars,
                                              PhonemeChunker::defaultBoundaryPunctuation());
    if (pieces.size() < 2) {
        const auto ids = StyleTTS2TextCleaner::encode(*phonemes, true);
        return synthesizeOne(ids, referenceAudio, alpha, beta, noiseSeed);
    }

    std::shared_ptr<const StyleTTS2MelExtractor> extractor;
    {
        const std::lock_guard lock(m_lock);
        extractor = m_melExtractor;
    }
    if (!extractor) return std::unexpected(StyleTTS2Error::notInitialized());
    auto mel = checkedMel(*extractor, referenceAudio);
    if (!mel) return std::unexpected(mel.error());
    std::vector<float> samples;
    for (const auto& piece : pieces) {
        const auto ids = StyleTTS2TextCleaner::encode(piece, true);
        std::shared_ptr<const StyleTTS2Synthesizer> synthesizer;
        {
            const std::lock_guard lock(m_lock);
            synthesizer = m_synthesizer;
        }
        if (!synthesizer) return std::unexpected(StyleTTS2Error::notInitialized());
        auto part = synthesizer->synthesize(ids, mel->mel, mel->frames, alpha, beta, noiseSeed);
        if (!part) return std::unexpected(part.error());
        samples.insert(samples.end(), part->begin(), part->end());
    }
    return samples;
}

std::expected<std::vector<float>, StyleTTS2Error> StyleTTS2Manager::synthesizeIPA(std::string_view ipa,
                                                                                  const fs::path& referenceAudio,
                                                                                  float alpha, float beta,
                                                                                  std::uint64_t noiseSeed)
{
    const auto ids = StyleTTS2TextCleaner::encode(ipa, true);
    return synthesizeOne(ids, referenceAudio, alpha, beta, noiseSeed);
}

std::expected<std::vector<float>, StyleTTS2Error> StyleTTS2Manager::synthesize(std::span<const std::int32_t> tokenIds,
                                                                               const fs::path& referenceAudio,
                                                                               float alpha, float beta,
                                                                               std::uint64_t noiseSeed)
{
    return synthesizeOne(tokenIds, referenceAudio, alpha, beta, noiseSeed);
}

std::expected<std::vector<float>, StyleTTS2Error> StyleTTS2Manager::synthesize(std::span<const std::int32_t> tokenIds,
                                                                               std::span<const float> referenceMel,
                                                                               std::int64_t referenceMelFrames,
                                                                               float alpha, float beta,
                                                                               std::uint64_t noiseSeed)
{
    std::shared_ptr<const StyleTTS2Synthesizer> synthesizer;
    {
        const std::lock_guard lock(m_lock);
        synthesizer = m_synthesizer;
    }
    if (!synthesizer) return std::unexpected(StyleTTS2Error::notInitialized());
    return synthesizer->synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta, noiseSeed);
}

std::expected<StyleTTS2MelExtractor::Spectrogram, StyleTTS2Error> StyleTTS2Manager::referenceMel(
    const fs::path& referenceAudio)
{
    std::shared_ptr<const StyleTTS2MelExtractor> extractor;
    {
        const std::lock_guard lock(m_lock);
        extractor = m_melExtractor;
    }
    if (!extractor) return std::unexpected(StyleTTS2Error::notInitialized());
    auto audio = loadReferenceAudio(referenceAudio);
    if (!audio) return std::unexpected(audio.error());
    return extractor->compute(*audio);
}

void StyleTTS2Manager::cleanup()
{
    const std::lock_guard lock(m_lock);
    if (m_store) m_store->unload();
    m_store.reset();
    m_phonemizer.reset();
    m_melExtractor.reset();
    m_synthesizer.reset();
}

}  // namespace vocalbrook
