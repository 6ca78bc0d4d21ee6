#include "Vocalbrook/TTS/Inflect/InflectManager.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/TTS/G2P/G2PModel.h"
#include "Vocalbrook/TTS/Inflect/Assets/InflectModelStore.h"
#include "Vocalbrook/TTS/Inflect/Pipeline/InflectSynthesizer.h"
#include "Vocalbrook/TTS/Shared/LexiconAssetCache.h"
#include "Vocalbrook/TTS/Shared/PhonemeChunker.h"
#include "Vocalbrook/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.h"

#include <unordered_set>

namespace fs = std::filesystem;

namespace vocalbrook {

InflectManager::InflectManager(InflectVariant variant, std::optional<fs::path> directory, MLComputeUnits computeUnits,
                               float noiseScale, float speed, G2PModel* g2p)
    : m_variant(variant),
      m_directory(std::move(directory)),
      m_computeUnits(computeUnits),
      m_noiseScale(noiseScale),
      m_speed(speed),
      m_g2p(g2p)
{
}

InflectManager::~InflectManager() = default;

std::expected<std::unique_ptr<InflectManager>, InflectError> InflectManager::downloadAndCreate(
    InflectVariant variant, std::optional<fs::path> directory, MLComputeUnits computeUnits)
{
    auto manager = std::make_unique<InflectManager>(variant, std::move(directory), computeUnits,
                                                    InflectConstants::defaultNoiseScale, InflectConstants::defaultSpeed);
    if (auto initialized = manager->initialize(); !initialized) return std::unexpected(initialized.error());
    return manager;
}

bool InflectManager::isAvailable() const
{
    const std::lock_guard lock(m_lock);
    return m_synthesizer != nullptr;
}

std::expected<void, InflectError> InflectManager::initialize()
{
    const std::lock_guard lock(m_lock);
    if (m_synthesizer) return {};
    auto store = std::make_shared<InflectModelStore>(m_variant, m_directory, m_computeUnits);
    if (auto loaded = store->loadIfNeeded(); !loaded) return std::unexpected(loaded.error());
    m_store = store;
    m_synthesizer = std::make_shared<const InflectSynthesizer>(store, m_variant);

    // The English front end; any failure leaves IPA input working.
    const auto frontEnd = [&]() -> std::expected<void, std::string> {
        if (auto assets = StyleTTS2ResourceDownloader::ensureG2PAssets(); !assets) return std::unexpected(assets.error().userMessage());
        auto folder = StyleTTS2ResourceDownloader::ensureLexiconCache();
        if (!folder) return std::unexpected(folder.error().userMessage());
        G2PModel& g2p = m_g2p ? *m_g2p : G2PModel::shared();
        if (auto model = g2p.loadIfNeeded(); !model) return std::unexpected(model.error().userMessage());
        std::unordered_set<std::string> allowed;
        for (const char32_t scalar : InflectSymbols::symbols()) allowed.insert(G2PUnicode::utf8(scalar));
        LexiconAssetCache cache;
        if (auto lexicon = cache.ensureLoaded(*folder, allowed); !lexicon) return std::unexpected(lexicon.error().userMessage());
        auto tables = cache.lexicons();
        const std::size_t entries = tables.word.size();
        m_phonemizer = std::make_shared<const StyleTTS2Phonemizer>(std::move(tables.word), std::move(tables.caseSensitive), m_g2p);
        m_logger.info("Inflect " + std::string(rawValue(m_variant)) + " ready — lexicon " + std::to_string(entries)
                      + " entries, compute " + std::string(toString(m_computeUnits)));
        return {};
    }();
    if (!frontEnd) {
        m_logger.warning("English frontend load failed (" + frontEnd.error() + "); text synthesis unavailable, "
                         + "use synthesize(ipa:). Detail: " + frontEnd.error());
        m_phonemizer = std::make_shared<const StyleTTS2Phonemizer>(StyleTTS2Phonemizer::Table{}, StyleTTS2Phonemizer::Table{},
                                                                   m_g2p);
    }
    return {};
}

std::size_t InflectManager::pauseSamples(std::string_view chunk)
{
    const auto clusters = G2PUnicode::graphemes(chunk);
    auto end = clusters.end();
    while (end != clusters.begin() && (*(end - 1) == " " || *(end - 1) == "\t")) --end;
    auto begin = clusters.begin();
    while (begin != end && (*begin == " " || *begin == "\t")) ++begin;
    if (begin == end) return 1920;
    const std::string& last = *(end - 1);
    if (last == "?") return 6720;
    if (last == "!") return 5760;
    if (last == ".") return 5280;
    if (last == ";") return 3840;
    if (last == ":") return 3120;
    if (last == ",") return 2160;
    return 1920;
}

std::expected<std::vector<float>, InflectError> InflectManager::synthesize(std::string_view text, std::uint64_t noiseSeed)
{
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    {
        const std::lock_guard lock(m_lock);
        phonemizer = m_phonemizer;
    }
    if (!phonemizer) return std::unexpected(InflectError::notInitialized());
    auto ipa = phonemizer->phonemize(text);
    if (!ipa) return std::unexpected(InflectError::phonemizationFailed(ipa.error().userMessage()));
    return synthesizeIPA(*ipa, noiseSeed);
}

std::expected<std::vector<float>, InflectError> InflectManager::synthesizeIPA(std::string_view ipa, std::uint64_t noiseSeed)
{
    std::shared_ptr<const InflectSynthesizer> synthesizer;
    {
        const std::lock_guard lock(m_lock);
        synthesizer = m_synthesizer;
    }
    if (!synthesizer) return std::unexpected(InflectError::notInitialized());
    const auto chunks = PhonemeChunker::chunk(ipa, InflectConstants::maxPhonemeChunkChars);
    if (chunks.empty()) return std::unexpected(InflectError::inputProcessingFailed("no speakable phonemes in input"));
    std::vector<float> output;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto ids = InflectSymbols::intersperse(InflectSymbols::sequence(chunks[i]));
        if (ids.size() < 2) continue;
        if (i > 0) output.resize(output.size() + pauseSamples(chunks[i - 1]), 0.0F);
        // The seed moves on by the chunk's index, wrapping at 2^64.
        auto samples = synthesizer->synthesize(ids, m_noiseScale, m_speed, noiseSeed + static_cast<std::uint64_t>(i));
        if (!samples) return std::unexpected(samples.error());
        output.insert(output.end(), samples->begin(), samples->end());
    }
    if (output.empty()) return std::unexpected(InflectError::inputProcessingFailed("synthesis produced no audio"));
    return output;
}

void InflectManager::cleanup()
{
    const std::lock_guard lock(m_lock);
    if (m_store) m_store->unload();
    m_store.reset();
    m_synthesizer.reset();
    m_phonemizer.reset();
}

}  // namespace vocalbrook
