#include "Vocalbrook/TTS/Chatterbox/Nano/ChatterboxNanoManager.h"

#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/TTS/Chatterbox/ChatterboxManager.h>

namespace vocalbrook {

namespace {

const AppLogger& nanoManagerLogger()
{
    static const AppLogger instance("ChatterboxNanoManager");
    return instance;
}

}  // namespace

std::shared_ptr<const ChatterboxNanoModels> ChatterboxNanoManager::models() const
{
    const std::scoped_lock lock(m_lock);
    return m_models;
}

std::expected<void, ChatterboxFailure> ChatterboxNanoManager::initialize(const ProgressHandler& progressHandler,
                                                                         std::stop_token stopToken)
{
    const std::scoped_lock loading(m_loading);
    if (models()) {
        return {};
    }
    auto loaded = ChatterboxNanoModels::load(m_directory, m_outputCapacity, progressHandler, stopToken);
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    {
        const std::scoped_lock lock(m_lock);
        m_models = std::make_shared<const ChatterboxNanoModels>(std::move(*loaded));
    }
    nanoManagerLogger().info("Chatterbox Nano models ready (" + std::string(m_outputCapacity == ChatterboxNanoOutputCapacity::extended ? "extended" : "standard") + " capacity)");
    return {};
}

std::expected<ChatterboxNanoManager::Audio, ChatterboxFailure> ChatterboxNanoManager::synthesize(
    std::string_view text, float temperature, std::int64_t topK, float topP, float repetitionPenalty, std::uint64_t seed,
    std::stop_token stopToken)
{
    if (!models()) {
        if (auto initialized = initialize({}, stopToken); !initialized) {
            return std::unexpected(initialized.error());
        }
    }
    auto current = models();
    if (!current) {
        return std::unexpected(ChatterboxError::processingFailed("models unavailable"));
    }
    const ChatterboxNanoSynthesizer synthesizer(std::move(current));
    auto result = synthesizer.synthesize(text, {temperature, topK, topP, repetitionPenalty}, seed, stopToken);
    if (!result) {
        return std::unexpected(result.error());
    }
    nanoManagerLogger().info(chatterboxTimingLine(result->samples.size(), result->tokenCount, result->prefillSeconds,
                                                  result->decodeSeconds, result->steps, result->flowSeconds, result->vocoderSeconds));
    return Audio{std::move(result->samples), 24000};
}

}  // namespace vocalbrook
