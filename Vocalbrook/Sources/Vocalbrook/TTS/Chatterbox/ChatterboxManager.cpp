#include "Vocalbrook/TTS/Chatterbox/ChatterboxManager.h"

#include <Vocalbrook/Shared/AppLogger.h>

#include <algorithm>
#include <cstdio>

namespace vocalbrook {

namespace {

const AppLogger& managerLogger()
{
    static const AppLogger instance("ChatterboxManager");
    return instance;
}

std::string formatted(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string chatterboxTimingLine(std::size_t samples, std::int64_t tokenCount, double prefillSeconds, double decodeSeconds,
                                 std::int64_t steps, double flowSeconds, double vocoderSeconds)
{
    const auto millis = [](double seconds) { return std::to_string(static_cast<std::int64_t>(seconds * 1000)); };
    return "Synthesized " + formatted("%.2f", static_cast<double>(samples) / 24000.0) + "s (" + std::to_string(tokenCount)
        + " tokens): prefill " + millis(prefillSeconds) + "ms, decode "
        + formatted("%.1f", decodeSeconds * 1000 / static_cast<double>(std::max<std::int64_t>(steps, 1))) + "ms/token, flow "
        + millis(flowSeconds) + "ms, vocoder " + millis(vocoderSeconds) + "ms";
}

std::shared_ptr<const ChatterboxModels> ChatterboxManager::models() const
{
    const std::scoped_lock lock(m_lock);
    return m_models;
}

std::expected<void, ChatterboxFailure> ChatterboxManager::initialize(const ProgressHandler& progressHandler, std::stop_token stopToken)
{
    const std::scoped_lock loading(m_loading);
    if (models()) {
        return {};
    }
    auto loaded = ChatterboxModels::load(m_directory, progressHandler, stopToken);
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    {
        const std::scoped_lock lock(m_lock);
        m_models = std::make_shared<const ChatterboxModels>(std::move(*loaded));
    }
    managerLogger().info("Chatterbox Multilingual models ready");
    return {};
}

std::expected<ChatterboxManager::Audio, ChatterboxFailure> ChatterboxManager::synthesize(
    std::string_view text, std::string_view language, float cfgWeight, float temperature, float repetitionPenalty, float minP,
    float topP, std::uint64_t seed, std::stop_token stopToken)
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
    const ChatterboxSynthesizer synthesizer(std::move(current));
    auto result = synthesizer.synthesize(text, language, {cfgWeight, temperature, repetitionPenalty, minP, topP}, seed, stopToken);
    if (!result) {
        return std::unexpected(result.error());
    }
    managerLogger().info(chatterboxTimingLine(result->samples.size(), result->tokenCount, result->prefillSeconds, result->decodeSeconds,
                                       result->steps, result->flowSeconds, result->vocoderSeconds));
    return Audio{std::move(result->samples), 24000};
}

}  // namespace vocalbrook
