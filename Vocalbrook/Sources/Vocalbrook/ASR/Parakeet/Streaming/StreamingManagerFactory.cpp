#include "StreamingManagerFactory.h"

#include "Vocalbrook/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "Vocalbrook/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "Vocalbrook/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"
#include "Vocalbrook/ASR/Parakeet/Unified/UnifiedAsrManager.h"

namespace vocalbrook::streamingModelVariant {

std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant)
{
    switch (variant) {
    case StreamingModelVariant::parakeetUnified2080ms: return UnifiedConfig::preset2080ms();
    case StreamingModelVariant::parakeetUnified1120ms: return UnifiedConfig::preset1120ms();
    case StreamingModelVariant::parakeetUnified320ms: return UnifiedConfig::preset320ms();
    case StreamingModelVariant::parakeetUnified640ms: return UnifiedConfig::preset640ms();
    default: return std::nullopt;
    }
}

std::shared_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   std::optional<MLModelConfiguration> configuration)
{
    const MLModelConfiguration chosen = configuration.value_or(MLModelConfiguration{});
    switch (engineFamily(variant)) {
    case StreamingEngineFamily::parakeetEou:
        return std::make_shared<StreamingEouAsrManager>(chosen, eouChunkSize(variant).value_or(StreamingChunkSize::ms320),
                                                        1280, false);
    case StreamingEngineFamily::nemotron:
        return std::make_shared<StreamingNemotronAsrManager>(chosen, nemotronChunkSize(variant));
    case StreamingEngineFamily::parakeetUnified:
        if (const auto config = unifiedConfig(variant)) {
            return std::make_shared<StreamingUnifiedAsrManager>(chosen, *config, UnifiedEncoderPrecision::int8);
        }
        return std::make_shared<UnifiedAsrManager>(chosen, UnifiedConfig::preset2080ms(), UnifiedEncoderPrecision::int8);
    }
    return nullptr;
}

}  // namespace vocalbrook::streamingModelVariant

namespace vocalbrook {

StreamingEngineFactory defaultStreamingEngineFactory()
{
    return [](StreamingModelVariant variant, std::optional<MLModelConfiguration> configuration) {
        return streamingModelVariant::createManager(variant, configuration);
    };
}

}  // namespace vocalbrook
