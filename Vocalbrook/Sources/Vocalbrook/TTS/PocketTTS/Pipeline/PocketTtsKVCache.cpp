#include "PocketTtsKVCache.h"

#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/TTS/PocketTTS/PocketTtsConfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vocalbrook::PocketTtsSynthesizer {

namespace {

using Inputs = std::map<std::string, MLFeatureValue, std::less<>>;

constexpr std::int64_t halfElements = 512 * 16 * 64;  // one key or value half of a layer

PocketTtsFailure failed(std::string text)
{
    return PocketTTSError::processingFailed(std::move(text));
}

std::expected<MLMultiArray::Pointer, PocketTtsFailure> zeros(std::vector<std::int64_t> shape)
{
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    if (!array) return std::unexpected(array.error());
    return std::move(*array);
}

void addCacheInputs(Inputs& inputs, const KVCacheState& state, std::size_t layers)
{
    const bool split = state.vCaches.has_value();
    for (std::size_t i = 0; i < layers; ++i) {
        const std::string index = std::to_string(i);
        inputs.insert_or_assign((split ? "k_cache" : "cache") + index, MLFeatureValue::fromMultiArray(state.caches[i]));
        if (split) inputs.insert_or_assign("v_cache" + index, MLFeatureValue::fromMultiArray((*state.vCaches)[i]));
        inputs.insert_or_assign("position" + index, MLFeatureValue::fromMultiArray(state.positions[i]));
    }
}

std::expected<void, PocketTtsFailure> checkLayers(const KVCacheState& state, const PocketTtsLayerKeys& keys)
{
    const std::size_t layers = keys.cacheKeys.size();
    if (state.caches.size() < layers || state.positions.size() < layers || (state.vCaches && state.vCaches->size() < layers)
        || keys.positionKeys.size() < layers || (keys.vCacheKeys && keys.vCacheKeys->size() < layers))
        return std::unexpected(failed("PocketTTS KV cache state and layer keys disagree on the layer count"));
    return {};
}

MLMultiArray::Pointer arrayOf(const MLFeatureProvider& output, const std::string& name)
{
    const auto value = output.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

std::expected<void, PocketTtsFailure> extractCacheOutputs(const MLFeatureProvider& output, KVCacheState& state,
                                                          const PocketTtsLayerKeys& keys, std::string_view label)
{
    for (std::size_t i = 0; i < keys.cacheKeys.size(); ++i) {
        auto cache = arrayOf(output, keys.cacheKeys[i]);
        if (!cache) return std::unexpected(failed("Missing " + std::string(label) + " cache output: " + keys.cacheKeys[i]));
        auto position = arrayOf(output, keys.positionKeys[i]);
        if (!position || position->count() < 1)
            return std::unexpected(failed("Missing " + std::string(label) + " position output: " + keys.positionKeys[i]));
        state.caches[i] = std::move(cache);
        state.positions[i] = std::move(position);
        if (keys.vCacheKeys) {
            auto vCache = arrayOf(output, (*keys.vCacheKeys)[i]);
            if (!vCache) return std::unexpected(failed("Missing " + std::string(label) + " v-cache output: " + (*keys.vCacheKeys)[i]));
            if (state.vCaches) (*state.vCaches)[i] = std::move(vCache);
        }
    }
    return {};
}

std::expected<std::shared_ptr<MLFeatureProvider>, PocketTtsFailure> predict(const MLModel& model, Inputs inputs)
{
    auto result = model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
    if (!result) return std::unexpected(result.error());
    return std::move(*result);
}

}  // namespace

std::expected<KVCacheState, PocketTtsFailure> emptyKVCacheState(std::int64_t layers, bool splitKV)
{
    const std::vector<std::int64_t> shape = splitKV ? std::vector<std::int64_t>{1, 512, 16, 64} : std::vector<std::int64_t>{2, 1, 512, 16, 64};
    KVCacheState state;
    if (splitKV) state.vCaches.emplace();
    for (std::int64_t i = 0; i < layers; ++i) {
        auto cache = zeros(shape);
        if (!cache) return std::unexpected(cache.error());
        state.caches.push_back(std::move(*cache));
        if (splitKV) {
            auto vCache = zeros(shape);
            if (!vCache) return std::unexpected(vCache.error());
            state.vCaches->push_back(std::move(*vCache));
        }
        auto position = zeros({1});
        if (!position) return std::unexpected(position.error());
        state.positions.push_back(std::move(*position));
    }
    return state;
}

std::expected<KVCacheState, PocketTtsFailure> kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers,
                                                                       bool splitKV)
{
    if (static_cast<std::int64_t>(snapshot.layers.size()) != layers)
        return std::unexpected(failed("voice snapshot layer count " + std::to_string(snapshot.layers.size()) + " != model layer count "
                                      + std::to_string(layers)));
    const std::int64_t s = snapshot.cacheSeqLen;
    if (s > 512) return std::unexpected(failed("voice snapshot seqLen " + std::to_string(s) + " exceeds model capacity 512"));
    if (s < 0) return std::unexpected(failed("voice snapshot seqLen " + std::to_string(s) + " is negative"));
    auto state = emptyKVCacheState(layers, splitKV);
    if (!state) return std::unexpected(state.error());
    const auto rowValues = static_cast<std::size_t>(s * 1024);
    for (std::size_t i = 0; i < snapshot.layers.size(); ++i) {
        const auto& layer = snapshot.layers[i];
        if (layer.cache.size() != 2 * rowValues)
            return std::unexpected(failed("voice snapshot layer " + std::to_string(i) + " has " + std::to_string(layer.cache.size())
                                          + " floats, expected " + std::to_string(2 * rowValues)));
        auto* keys = static_cast<float*>(state->caches[i]->dataPointer());
        float* values = splitKV ? static_cast<float*>((*state->vCaches)[i]->dataPointer()) : keys + halfElements;
        std::memcpy(keys, layer.cache.data(), rowValues * sizeof(float));
        std::memcpy(values, layer.cache.data() + rowValues, rowValues * sizeof(float));
        state->positions[i]->setValue(0, static_cast<float>(layer.offset));
    }
    return state;
}

std::expected<KVCacheState, PocketTtsFailure> cloneKVCacheState(const KVCacheState& state)
{
    const auto copy = [](const MLMultiArray::Pointer& array) -> std::expected<MLMultiArray::Pointer, PocketTtsFailure> {
        auto made = MLMultiArray::make(array->shape(), array->dataType());
        if (!made) return std::unexpected(made.error());
        (*made)->copyData(*array);
        return std::move(*made);
    };
    KVCacheState clone;
    for (const auto& cache : state.caches) {
        auto copied = copy(cache);
        if (!copied) return std::unexpected(copied.error());
        clone.caches.push_back(std::move(*copied));
    }
    if (state.vCaches) {
        clone.vCaches.emplace();
        for (const auto& cache : *state.vCaches) {
            auto copied = copy(cache);
            if (!copied) return std::unexpected(copied.error());
            clone.vCaches->push_back(std::move(*copied));
        }
    }
    for (const auto& position : state.positions) {
        auto copied = copy(position);
        if (!copied) return std::unexpected(copied.error());
        clone.positions.push_back(std::move(*copied));
    }
    return clone;
}

std::expected<std::int64_t, PocketTtsFailure> kvCachePosition(const KVCacheState& state)
{
    if (state.positions.empty()) return std::unexpected(failed("PocketTTS KV cache state has no position counters"));
    const auto read = [](const MLMultiArray::Pointer& counter) -> std::optional<std::int64_t> {
        if (!counter || counter->count() < 1) return std::nullopt;
        const float value = static_cast<float>((*counter)[0]);
        if (!std::isfinite(value) || std::fabs(value) > 1e15f) return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(value));
    };
    const auto first = read(state.positions.front());
    if (!first) return std::unexpected(failed("PocketTTS KV cache position is not a finite number"));
    for (std::size_t i = 1; i < state.positions.size(); ++i) {
        const auto other = read(state.positions[i]);
        if (!other) return std::unexpected(failed("PocketTTS KV cache position is not a finite number"));
        if (*other != *first) return std::unexpected(failed("PocketTTS KV cache layer positions are inconsistent"));
    }
    return *first;
}

std::expected<void, PocketTtsFailure> validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions)
{
    const std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;
    if (currentPosition >= 0 && currentPosition <= capacity && additionalPositions >= 0 && capacity - currentPosition >= additionalPositions)
        return {};
    return std::unexpected(failed("PocketTTS KV cache capacity exceeded: position " + std::to_string(currentPosition) + ", requested "
                                  + std::to_string(additionalPositions) + " additional position(s), capacity " + std::to_string(capacity)));
}

std::expected<void, PocketTtsFailure> runCondPrefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount,
                                                     KVCacheState& state, const MLModel& model, const PocketTtsLayerKeys& layerKeys)
{
    if (tokenCount < 1) return {};
    const auto position = kvCachePosition(state);
    if (!position) return std::unexpected(position.error());
    if (auto fits = validateKVCacheCapacity(*position, tokenCount); !fits) return fits;
    if (auto checked = checkLayers(state, layerKeys); !checked) return checked;
    const std::size_t layers = layerKeys.cacheKeys.size();
    std::int64_t done = 0;
    while (done < tokenCount) {
        const std::int64_t n = std::min<std::int64_t>(tokenCount - done, 256);
        auto conditioning = zeros({1, 256, 1024});
        if (!conditioning) return std::unexpected(conditioning.error());
        const auto start = static_cast<std::size_t>(done * 1024);
        if (start < flatConditioning.size()) {
            const std::size_t count = std::min(flatConditioning.size() - start, static_cast<std::size_t>(n * 1024));
            std::memcpy((*conditioning)->dataPointer(), flatConditioning.data() + start, count * sizeof(float));
        }
        auto validLength = zeros({1});
        if (!validLength) return std::unexpected(validLength.error());
        (*validLength)->setValue(0, static_cast<double>(n));
        Inputs inputs;
        inputs.emplace("conditioning", MLFeatureValue::fromMultiArray(std::move(*conditioning)));
        inputs.emplace("valid_len", MLFeatureValue::fromMultiArray(std::move(*validLength)));
        addCacheInputs(inputs, state, layers);
        const auto output = predict(model, std::move(inputs));
        if (!output) return std::unexpected(output.error());
        if (auto extracted = extractCacheOutputs(**output, state, layerKeys, "cond_prefill"); !extracted) return extracted;
        done += n;
    }
    return {};
}

std::expected<FlowLMStep, PocketTtsFailure> runFlowLMStep(const MLMultiArray::Pointer& sequence, const MLMultiArray::Pointer& bosEmb,
                                                          KVCacheState& state, const MLModel& model, const PocketTtsLayerKeys& layerKeys)
{
    const auto position = kvCachePosition(state);
    if (!position) return std::unexpected(position.error());
    if (auto fits = validateKVCacheCapacity(*position, 1); !fits) return std::unexpected(fits.error());
    if (!layerKeys.transformerOut || !layerKeys.eosLogit)
        return std::unexpected(failed("flowlm_step layer keys missing transformer/eos outputs"));
    if (auto checked = checkLayers(state, layerKeys); !checked) return std::unexpected(checked.error());
    Inputs inputs;
    inputs.emplace("sequence", MLFeatureValue::fromMultiArray(sequence));
    if (!layerKeys.vCacheKeys) inputs.emplace("bos_emb", MLFeatureValue::fromMultiArray(bosEmb));
    addCacheInputs(inputs, state, layerKeys.cacheKeys.size());
    const auto output = predict(model, std::move(inputs));
    if (!output) return std::unexpected(output.error());
    auto transformer = arrayOf(**output, *layerKeys.transformerOut);
    if (!transformer) return std::unexpected(failed("Missing flowlm_step transformer output"));
    if (transformer->count() < 1024)
        return std::unexpected(failed("flowlm_step transformer output holds " + std::to_string(transformer->count()) + " values, expected 1024"));
    const auto logit = arrayOf(**output, *layerKeys.eosLogit);
    if (!logit || logit->count() < 1) return std::unexpected(failed("Missing flowlm_step EOS logit"));
    const float eos = static_cast<float>((*logit)[0]);
    if (auto extracted = extractCacheOutputs(**output, state, layerKeys, "flowlm_step"); !extracted) return std::unexpected(extracted.error());
    return FlowLMStep{std::move(transformer), eos};
}

std::expected<void, PocketTtsFailure> runCondStep(const std::vector<float>& rows, std::size_t rowStart, KVCacheState& state,
                                                  const MLModel& model, const PocketTtsLayerKeys& layerKeys)
{
    if (rowStart + 1024 > rows.size()) return std::unexpected(failed("conditioning row runs past its source"));
    auto row = zeros({1, 1, 1024});
    if (!row) return std::unexpected(row.error());
    std::memcpy((*row)->dataPointer(), rows.data() + rowStart, 1024 * sizeof(float));
    const auto position = kvCachePosition(state);
    if (!position) return std::unexpected(position.error());
    if (auto fits = validateKVCacheCapacity(*position, 1); !fits) return fits;
    if (auto checked = checkLayers(state, layerKeys); !checked) return checked;
    Inputs inputs;
    inputs.emplace("conditioning", MLFeatureValue::fromMultiArray(std::move(*row)));
    addCacheInputs(inputs, state, layerKeys.cacheKeys.size());
    const auto output = predict(model, std::move(inputs));
    if (!output) return std::unexpected(output.error());
    return extractCacheOutputs(**output, state, layerKeys, "cond_step");
}

std::expected<KVCacheState, PocketTtsFailure>
prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
               const std::optional<std::vector<float>>& bosBeforeVoice, const MLModel& model, const PocketTtsLayerKeys& layerKeys,
               const MLModel& prefillModel, const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill)
{
    const auto layers = static_cast<std::int64_t>(layerKeys.cacheKeys.size());
    const bool split = layerKeys.vCacheKeys.has_value();
    const bool fast = useFastPrefill && prefillLayerKeys.has_value();
    std::expected<KVCacheState, PocketTtsFailure> state
        = voiceData.cacheSnapshot ? kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, split) : emptyKVCacheState(layers, split);
    if (!state) return state;
    if (!voiceData.cacheSnapshot && voiceData.promptLength >= 1) {
        if (!bosBeforeVoice)
            return std::unexpected(failed("PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language "
                                          "pack to get constants_bin/bos_before_voice.bin."));
        if (bosBeforeVoice->size() != 1024)
            return std::unexpected(failed("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) + " floats, expected 1024"));
        const auto promptValues = static_cast<std::size_t>(voiceData.promptLength * 1024);
        if (voiceData.audioPrompt.size() < promptValues)
            return std::unexpected(failed("voice prompt holds " + std::to_string(voiceData.audioPrompt.size()) + " floats, expected "
                                          + std::to_string(promptValues)));
        std::vector<float> flat = *bosBeforeVoice;
        flat.insert(flat.end(), voiceData.audioPrompt.begin(), voiceData.audioPrompt.begin() + static_cast<std::ptrdiff_t>(promptValues));
        if (fast) {
            if (auto done = runCondPrefill(flat, voiceData.promptLength + 1, *state, prefillModel, *prefillLayerKeys); !done)
                return std::unexpected(done.error());
        } else {
            for (std::int64_t row = 0; row <= voiceData.promptLength; ++row) {
                if (auto done = runCondStep(flat, static_cast<std::size_t>(row * 1024), *state, model, layerKeys); !done)
                    return std::unexpected(done.error());
            }
        }
    }
    if (!textEmbeddings.empty()) {
        for (const auto& row : textEmbeddings) {
            if (row.size() < 1024) return std::unexpected(failed("text embedding row holds fewer than 1024 values"));
        }
        if (fast) {
            std::vector<float> flat;
            flat.reserve(textEmbeddings.size() * 1024);
            for (const auto& row : textEmbeddings) flat.insert(flat.end(), row.begin(), row.begin() + 1024);
            if (auto done = runCondPrefill(flat, static_cast<std::int64_t>(textEmbeddings.size()), *state, prefillModel, *prefillLayerKeys);
                !done)
                return std::unexpected(done.error());
        } else {
            for (const auto& row : textEmbeddings) {
                if (auto done = runCondStep(row, 0, *state, model, layerKeys); !done) return std::unexpected(done.error());
            }
        }
    }
    const auto position = state->positions.empty() ? std::expected<std::int64_t, PocketTtsFailure>(0) : kvCachePosition(*state);
    AppLogger("PocketTtsSynthesizer").info("KV cache prefilled to position " + std::to_string(position.value_or(0)));
    return state;
}

}  // namespace vocalbrook::PocketTtsSynthesizer
