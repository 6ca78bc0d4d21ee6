#include "NeuTtsManager.h"

#include "NeuTtsConstants.h"

#include <algorithm>
#include <cstdio>

namespace vocalbrook {

NeuTtsManager::NeuTtsManager(std::optional<std::filesystem::path> directory) : m_directory(std::move(directory)) { }

bool NeuTtsManager::isInitialized() const
{
    const std::lock_guard guard(m_lock);
    return m_models.has_value();
}

std::expected<void, NeuTtsFailure> NeuTtsManager::loadLocked(ProgressHandler progressHandler, std::stop_token stopToken)
{
    if (m_models) return {};
    auto models = NeuTtsModels::load(m_directory, std::move(progressHandler), stopToken);
    if (!models) return std::unexpected(models.error());
    m_models = std::move(*models);
    m_logger.info("NeuTTS-2E models ready");
    return {};
}

std::expected<void, NeuTtsFailure> NeuTtsManager::initialize(ProgressHandler progressHandler, std::stop_token stopToken)
{
    // Held through the download and the loads, so overlapping first calls load once.
    const std::lock_guard guard(m_lock);
    return loadLocked(std::move(progressHandler), stopToken);
}

std::string NeuTtsManager::timingLine(const NeuTtsSynthesizer::Result& result)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f",
                  static_cast<double>(result.samples.size()) / static_cast<double>(NeuTtsConstants::sampleRate));
    char perToken[32];
    std::snprintf(perToken, sizeof perToken, "%.1f",
                  result.decodeSeconds * 1000.0 / static_cast<double>(std::max<std::int64_t>(1, result.generatedTokens)));
    return "Synthesized " + std::string(seconds) + "s (" + std::to_string(result.codeCount) + " codes): prefill "
        + std::to_string(static_cast<std::int64_t>(result.prefillSeconds * 1000.0)) + "ms, decode " + perToken + "ms/token, codec "
        + std::to_string(static_cast<std::int64_t>(result.codecSeconds * 1000.0)) + "ms";
}

std::expected<NeuTtsManager::Audio, NeuTtsFailure> NeuTtsManager::synthesize(std::string_view text, std::string_view speaker,
                                                                             std::string_view emotion, float temperature, int topK,
                                                                             std::uint64_t seed, std::stop_token stopToken)
{
    std::optional<NeuTtsModels> models;
    {
        const std::lock_guard guard(m_lock);
        if (auto loaded = loadLocked({}, stopToken); !loaded) return std::unexpected(loaded.error());
        models = m_models;
    }
    if (!models) return std::unexpected(NeuTtsSynthesisError::of(NeuTtsSynthesisError::Kind::modelsUnavailable));
    const NeuTtsSynthesizer synthesizer(std::move(*models));
    auto result = synthesizer.synthesize(text, speaker, emotion, temperature, topK, seed, stopToken);
    if (!result) return std::unexpected(result.error());
    m_logger.info(timingLine(*result));
    return Audio{std::move(result->samples), NeuTtsConstants::sampleRate};
}

}  // namespace vocalbrook
