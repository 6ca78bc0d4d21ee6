#pragma once

#include "Vocalbrook/ASR/Parakeet/Unified/UnifiedComponents.h"
#include "Vocalbrook/ASR/StreamingAsrManager.h"

#include <memory>
#include <optional>

namespace vocalbrook::streamingModelVariant {

// The window settings of the four streaming Unified variants; none for every other variant.
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant);

// A new recogniser of the variant's family, not yet loaded. Without a configuration a default
// one is made. End-of-utterance variants debounce 1280 ms; Unified variants use the int8
// encoder, the offline one with the 2080 ms window values.
std::shared_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   std::optional<MLModelConfiguration> configuration = std::nullopt);

}  // namespace vocalbrook::streamingModelVariant

namespace vocalbrook {
// createManager as the factory a long-audio session takes.
StreamingEngineFactory defaultStreamingEngineFactory();
}  // namespace vocalbrook
