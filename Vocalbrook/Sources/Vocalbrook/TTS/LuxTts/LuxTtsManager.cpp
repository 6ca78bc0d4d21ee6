#include "Vocalbrook/TTS/LuxTts/LuxTtsManager.h"

#include <Vocalbrook/Shared/AudioConverter.h>
#include <Vocalbrook/TTS/LuxTts/Assets/LuxTtsModelStore.h>

#include <vector>

namespace vocalbrook {

namespace fs = std::filesystem;

LuxTtsManager::LuxTtsManager(std::optional<fs::path> directory, std::string variant,
                             std::optional<MLComputeUnits> computeUnitsOverride)
    : m_directory(std::move(directory)), m_variant(std::move(variant)), m_computeUnitsOverride(computeUnitsOverride)
{
}

LuxTtsManager::~LuxTtsManager() = default;

std::expected<std::unique_ptr<LuxTtsManager>, LuxTtsFailure>
LuxTtsManager::downloadAndCreate(std::optional<fs::path> cacheDirectory, std::string variant,
                                 std::optional<MLComputeUnits> computeUnitsOverride)
{
    auto manager = std::make_unique<LuxTtsManager>(std::move(cacheDirectory), std::move(variant), computeUnitsOverride);
    if (auto initialized = manager->initialize(); !initialized) return std::unexpected(initialized.error());
    return manager;
}

bool LuxTtsManager::isAvailable() const
{
    const std::lock_guard guard(m_lock);
    return m_synthesizer.has_value();
}

std::expected<void, LuxTtsFailure> LuxTtsManager::initialize(ProgressHandler progressHandler)
{
    const std::lock_guard guard(m_lock);
    if (m_synthesizer) return {};
    auto store = std::make_shared<LuxTtsModelStore>(m_directory, m_variant, m_computeUnitsOverride);
    if (auto loaded = store->loadIfNeeded(std::move(progressHandler)); !loaded) return std::unexpected(loaded.error());
    m_store = store;
    m_synthesizer.emplace(AppLogger("LuxTtsSynthesizer"), std::move(store));
    m_logger.info("LuxTTS ready (variant: " + m_variant + ")");
    return {};
}

std::expected<LuxTtsG2p, LuxTtsError> LuxTtsManager::g2pLocked()
{
    if (!m_g2p) {
        auto made = LuxTtsG2p::load();
        if (!made) return std::unexpected(made.error());
        m_g2p = std::move(*made);
    }
    return *m_g2p;
}

std::expected<LuxTtsG2p, LuxTtsError> LuxTtsManager::englishG2p()
{
    const std::lock_guard guard(m_lock);
    return g2pLocked();
}

std::expected<LuxTtsSynthesisResult, LuxTtsFailure> LuxTtsManager::synthesize(const Text& text, const fs::path& promptAudio,
                                                                             const Text& promptText, float speed,
                                                                             std::uint64_t seed)
{
    std::shared_ptr<LuxTtsModelStore> store;
    std::string phonemes;
    std::string promptPhonemes;
    {
        const std::lock_guard guard(m_lock);
        if (!m_store) return std::unexpected(LuxTtsError::notInitialized());
        store = m_store;
        auto g2p = g2pLocked();
        if (!g2p) return std::unexpected(g2p.error());
        phonemes = g2p->phonemize(text.value);
        promptPhonemes = g2p->phonemize(promptText.value);
    }
    return synthesizeFromPhonemes(std::move(store), phonemes, promptAudio, promptPhonemes, speed, seed);
}

std::expected<LuxTtsSynthesisResult, LuxTtsFailure> LuxTtsManager::synthesize(const Phonemes& phonemes,
                                                                             const fs::path& promptAudio,
                                                                             const Phonemes& promptPhonemes, float speed,
                                                                             std::uint64_t seed)
{
    std::shared_ptr<LuxTtsModelStore> store;
    {
        const std::lock_guard guard(m_lock);
        if (!m_store) return std::unexpected(LuxTtsError::notInitialized());
        store = m_store;
    }
    return synthesizeFromPhonemes(std::move(store), phonemes.value, promptAudio, promptPhonemes.value, speed, seed);
}

std::expected<LuxTtsSynthesisResult, LuxTtsFailure>
LuxTtsManager::synthesizeFromPhonemes(std::shared_ptr<LuxTtsModelStore> store, const std::string& phonemes,
                                      const fs::path& promptAudio, const std::string& promptPhonemes, float speed,
                                      std::uint64_t seed)
{
    const auto tokenizer = store->tokenizer();
    if (!tokenizer) return std::unexpected(tokenizer.error());
    const std::vector<std::int64_t> textIds = (*tokenizer)->tokenIds(phonemes);
    const std::vector<std::int64_t> promptIds = (*tokenizer)->tokenIds(promptPhonemes);
    return synthesize(textIds, promptAudio, promptIds, speed, seed);
}

std::expected<LuxTtsSynthesisResult, LuxTtsFailure> LuxTtsManager::synthesize(std::span<const std::int64_t> tokenIds,
                                                                             const fs::path& promptAudio,
                                                                             std::span<const std::int64_t> promptTokenIds,
                                                                             float speed, std::uint64_t seed)
{
    std::optional<LuxTtsSynthesizer> synthesizer;
    std::vector<float> samples;
    {
        const std::lock_guard guard(m_lock);
        if (!m_synthesizer) return std::unexpected(LuxTtsError::notInitialized());
        synthesizer = m_synthesizer;
        const AudioConverter converter(static_cast<double>(LuxTtsConstants::melSampleRate), false);
        auto read = converter.resampleAudioFile(promptAudio);
        if (!read) {
            return std::unexpected(LuxTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": "
                                                                   + read.error().userMessage()));
        }
        samples = std::move(*read);
    }
    auto result = synthesizer->synthesize(promptTokenIds, tokenIds, samples, speed, seed);
    if (!result) return std::unexpected(result.error());
    return std::move(*result);
}

void LuxTtsManager::cleanup()
{
    const std::lock_guard guard(m_lock);
    if (m_store) {
        m_store->unload();
        m_store.reset();
    }
    m_synthesizer.reset();
}

}  // namespace vocalbrook
