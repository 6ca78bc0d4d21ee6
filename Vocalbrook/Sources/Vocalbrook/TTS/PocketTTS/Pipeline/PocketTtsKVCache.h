#pragma once

#include "PocketTtsLayerKeys.h"

#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/TTS/PocketTTS/PocketTtsFailure.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace vocalbrook::PocketTtsSynthesizer {

// The transformer's key/value cache carried between model calls: per layer a joint cache
// [2, 1, 512, 16, 64] (or split key and value caches [1, 512, 16, 64]) and a position counter [1].
struct KVCacheState {
    std::vector<MLMultiArray::Pointer> caches;
    std::optional<std::vector<MLMultiArray::Pointer>> vCaches;
    std::vector<MLMultiArray::Pointer> positions;
};

std::expected<KVCacheState, PocketTtsFailure> emptyKVCacheState(std::int64_t layers, bool splitKV);
std::expected<KVCacheState, PocketTtsFailure> kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot,
                                                                       std::int64_t layers, bool splitKV);
std::expected<KVCacheState, PocketTtsFailure> cloneKVCacheState(const KVCacheState& state);
std::expected<std::int64_t, PocketTtsFailure> kvCachePosition(const KVCacheState& state);
std::expected<void, PocketTtsFailure> validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions);

// Up to 256 conditioning rows per model call; capacity is tested once for all `tokenCount` rows.
std::expected<void, PocketTtsFailure> runCondPrefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount,
                                                     KVCacheState& state, const MLModel& model, const PocketTtsLayerKeys& layerKeys);

struct FlowLMStep {
    MLMultiArray::Pointer transformerOut;
    float eosLogit = 0.0f;
};
std::expected<FlowLMStep, PocketTtsFailure> runFlowLMStep(const MLMultiArray::Pointer& sequence, const MLMultiArray::Pointer& bosEmb,
                                                          KVCacheState& state, const MLModel& model, const PocketTtsLayerKeys& layerKeys);

// One conditioning row through the single-step conditioner.
std::expected<void, PocketTtsFailure> runCondStep(const std::vector<float>& rows, std::size_t rowStart, KVCacheState& state,
                                                  const MLModel& model, const PocketTtsLayerKeys& layerKeys);

// A fresh state conditioned on the voice (snapshot, or prompt behind the BOS-before-voice row) and the text rows.
std::expected<KVCacheState, PocketTtsFailure>
prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
               const std::optional<std::vector<float>>& bosBeforeVoice, const MLModel& model, const PocketTtsLayerKeys& layerKeys,
               const MLModel& prefillModel, const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);

}  // namespace vocalbrook::PocketTtsSynthesizer
