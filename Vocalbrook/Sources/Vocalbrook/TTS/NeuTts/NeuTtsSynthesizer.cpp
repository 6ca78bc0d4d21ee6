#include "NeuTtsSynthesizer.h"

#include "NeuTtsConstants.h"
#include "NeuTtsHalfFloat.h"
#include "NeuTtsPrompt.h"

#include <Vocalbrook/Shared/MLFeatureProvider.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/Shared/MLMultiArray.h>
#include <Vocalbrook/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.h>
#include <Vocalbrook/TTS/Shared/SplitMix64.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace vocalbrook {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using SynthesisFailure = NeuTtsSynthesisError;

constexpr std::string_view endToken = "<|SPEECH_GENERATION_END|>";

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::expected<MLMultiArray::Pointer, MLModelError> int32Array(std::vector<std::int64_t> shape)
{
    return MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
}

MLMultiArray::Pointer outputArray(const MLFeatureProvider& outputs, std::string_view name)
{
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

std::expected<NeuTtsPrompt::SpeakerReference, NeuTtsFailure> readReference(const fs::path& repoDir, std::string_view speaker)
{
    const std::string relative = "samples/" + std::string(speaker) + ".json";
    std::ifstream stream(repoDir / relative, std::ios::binary);
    std::ostringstream text;
    if (stream) text << stream.rdbuf();
    if (!stream || stream.bad())
        return std::unexpected(NeuTtsPromptError::invalidSpeakerReference(std::string(speaker), "cannot read " + relative));
    auto reference = NeuTtsPrompt::SpeakerReference::decode(text.str(), speaker);
    if (!reference) return std::unexpected(reference.error());
    return std::move(*reference);
}

// A dense array holding the same elements, so that layer blocks can be read by offset.
std::expected<MLMultiArray::Pointer, MLModelError> denseOf(const MLMultiArray::Pointer& array)
{
    if (array->isContiguous() && !array->hasNegativeStrides()) return array;
    auto dense = MLMultiArray::make(array->shape(), array->dataType());
    if (!dense) return std::unexpected(dense.error());
    (*dense)->copyData(*array);
    return dense;
}

}  // namespace

std::optional<std::int64_t> NeuTtsSynthesizer::sampleTopK(std::span<const float> logits, int k, float temperature,
                                                          std::optional<std::int64_t> excluding, SplitMix64& rng)
{
    if (k < 1) return std::nullopt;
    // Slots past the vocabulary's size could only stay empty.
    const std::size_t slots = std::min<std::size_t>(static_cast<std::size_t>(k), std::max<std::size_t>(logits.size(), 1));
    std::vector<std::int64_t> tokens(slots, -1);
    std::vector<float> values(slots, -std::numeric_limits<float>::infinity());
    std::size_t minSlot = 0;
    float minValue = values[0];
    const std::int64_t skipped = excluding.value_or(-1);
    for (std::size_t i = 0; i < logits.size(); ++i) {
        const float logit = logits[i];
        // NaN fails the comparison and never enters; an equal logit does not displace.
        if (!(logit > minValue) || static_cast<std::int64_t>(i) == skipped) continue;
        tokens[minSlot] = static_cast<std::int64_t>(i);
        values[minSlot] = logit;
        minSlot = 0;
        for (std::size_t s = 1; s < slots; ++s) {
            if (values[s] < values[minSlot]) minSlot = s;
        }
        minValue = values[minSlot];
    }
    // Slot 0 is the first a logit enters, so it is empty only when none did.
    if (tokens[0] < 0) return std::nullopt;

    constexpr float floor = 1e-6F;
    const float effective = temperature <= floor ? floor : temperature;
    const float inverse = 1.0F / effective;
    const float largest = *std::max_element(values.begin(), values.end());
    std::vector<float> weights(slots, 0.0F);
    float sum = 0.0F;
    for (std::size_t s = 0; s < slots; ++s) {
        if (tokens[s] >= 0) weights[s] = std::exp((values[s] - largest) * inverse);
        sum += weights[s];
    }
    if (!(sum > 0.0F)) return tokens[0];
    for (float& weight : weights) weight /= sum;
    float u = static_cast<float>(static_cast<double>(rng.next() >> 11U) * 0x1.0p-53);
    std::size_t lastFilled = 0;
    for (std::size_t s = 0; s < slots; ++s) {
        if (tokens[s] < 0) continue;
        lastFilled = s;
        u -= weights[s];
        if (u <= 0.0F) return tokens[s];
    }
    // Rounding can leave a little of u over; the last candidate takes it, never an empty slot.
    return tokens[lastFilled];
}

std::expected<void, NeuTtsSynthesisError> NeuTtsSynthesizer::floatBuffer(const MLMultiArray& array, std::vector<float>& into)
{
    const std::int64_t count = array.count();
    const bool dense = array.isContiguous() && !array.hasNegativeStrides();
    switch (array.dataType()) {
    case MLMultiArrayDataType::float16:
        into.resize(static_cast<std::size_t>(count));
        if (dense) NeuTtsHalfFloat::toFloats(static_cast<const std::uint16_t*>(array.dataPointer()), into.data(), count);
        else for (std::int64_t i = 0; i < count; ++i) into[static_cast<std::size_t>(i)] = static_cast<float>(array[i]);
        return {};
    case MLMultiArrayDataType::float32:
        into.resize(static_cast<std::size_t>(count));
        if (dense) std::memcpy(into.data(), array.dataPointer(), static_cast<std::size_t>(count) * sizeof(float));
        else for (std::int64_t i = 0; i < count; ++i) into[static_cast<std::size_t>(i)] = static_cast<float>(array[i]);
        return {};
    case MLMultiArrayDataType::float64:
    case MLMultiArrayDataType::int32: break;
    }
    return std::unexpected(SynthesisFailure::missingOutput("unexpected dataType " + std::to_string(static_cast<std::int32_t>(array.dataType()))));
}

std::expected<void, NeuTtsFailure> NeuTtsSynthesizer::seedState(MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV)
{
    constexpr std::int64_t block = NeuTtsConstants::layerCacheValues;
    constexpr std::int64_t needed = NeuTtsConstants::layerCount * block;
    // A short or non-float cache would otherwise be read past its end.
    const auto usable = [](const MLMultiArray& array) {
        const auto type = array.dataType();
        return (type == MLMultiArrayDataType::float32 || type == MLMultiArrayDataType::float16) && array.count() >= needed;
    };
    if (!usable(kvK) || !usable(kvV)) return std::unexpected(SynthesisFailure::missingOutput("kv_k/kv_v"));
    for (const auto& [prefix, source] : {std::pair<std::string_view, const MLMultiArray*>{"kv_k_", &kvK}, {"kv_v_", &kvV}}) {
        for (int layer = 0; layer < NeuTtsConstants::layerCount; ++layer) {
            const std::string name = std::string(prefix) + std::to_string(layer);
            std::optional<MLModelError> refused;
            auto written = state.withMultiArray(name, [&](MLMultiArray& buffer) {
                if (buffer.dataType() != MLMultiArrayDataType::float16 || buffer.count() != block || !buffer.isContiguous()) {
                    refused = MLModelError{MLModelError::Kind::inputMismatch,
                                           name + " holds " + std::to_string(buffer.count()) + " " + std::string(toString(buffer.dataType()))
                                               + " values; the cache layer needs " + std::to_string(block) + " dense float16"};
                    return;
                }
                auto* target = static_cast<std::uint16_t*>(buffer.dataPointer());
                const std::int64_t offset = layer * block;
                if (source->dataType() == MLMultiArrayDataType::float32)
                    NeuTtsHalfFloat::toHalves(static_cast<const float*>(source->dataPointer()) + offset, target, block);
                else
                    std::memcpy(target, static_cast<const std::uint16_t*>(source->dataPointer()) + offset,
                                static_cast<std::size_t>(block) * sizeof(std::uint16_t));
            });
            if (!written) return std::unexpected(written.error());
            if (refused) return std::unexpected(*refused);
        }
    }
    return {};
}

std::expected<std::vector<float>, NeuTtsFailure> NeuTtsSynthesizer::decodeCodes(std::span<const std::int64_t> codes) const
{
    const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(codes.size()), NeuTtsConstants::maxCodecCodes);
    auto input = int32Array({1, n});
    if (!input) return std::unexpected(input.error());
    auto* values = static_cast<std::int32_t*>((*input)->dataPointer());
    for (std::int64_t i = 0; i < n; ++i) values[i] = static_cast<std::int32_t>(codes[static_cast<std::size_t>(i)]);
    const MLDictionaryFeatureProvider features({{"codes", MLFeatureValue::fromMultiArray(*input)}});
    const auto outputs = m_models.codec->prediction(features);
    if (!outputs) return std::unexpected(outputs.error());
    const auto audio = outputArray(**outputs, "audio");
    if (!audio) return std::unexpected(SynthesisFailure::missingOutput("audio"));
    std::vector<float> samples;
    if (auto converted = floatBuffer(*audio, samples); !converted) return std::unexpected(converted.error());
    return samples;
}

std::expected<NeuTtsSynthesizer::Result, NeuTtsFailure>
NeuTtsSynthesizer::synthesize(std::string_view text, std::string_view speaker, std::string_view emotion, float temperature, int topK,
                              std::uint64_t seed, std::stop_token stopToken) const
{
    // Refused before any model work: with no candidate slot the sampler has nothing to give.
    if (topK < 1) return std::unexpected(SynthesisFailure::of(SynthesisFailure::Kind::invalidTopK, topK));
    const auto& speakers = NeuTtsConstants::speakers;
    if (std::find(speakers.begin(), speakers.end(), speaker) == speakers.end())
        return std::unexpected(NeuTtsPromptError::unknownSpeaker(std::string(speaker)));
    const auto reference = readReference(m_models.repoDir, speaker);
    if (!reference) return std::unexpected(reference.error());
    const NeuTtsBpeTokenizer& tokenizer = *m_models.tokenizer;
    const auto prompt = NeuTtsPrompt::buildIds(tokenizer, text, *reference, emotion);
    if (!prompt) return std::unexpected(prompt.error());
    const auto promptLength = static_cast<std::int64_t>(prompt->size());
    const auto end = tokenizer.specialTokenId(endToken);
    if (!end) return std::unexpected(NeuTtsPromptError::missingSpecialToken(std::string(endToken)));
    if (stopToken.stop_requested()) return std::unexpected(SynthesisFailure::of(SynthesisFailure::Kind::cancelled));

    Result result;
    auto started = Clock::now();
    auto ids = int32Array({1, NeuTtsConstants::prefillLength});
    auto length = int32Array({1});
    if (!ids) return std::unexpected(ids.error());
    if (!length) return std::unexpected(length.error());
    auto* idValues = static_cast<std::int32_t*>((*ids)->dataPointer());
    for (std::int64_t i = 0; i < promptLength; ++i) idValues[i] = static_cast<std::int32_t>((*prompt)[static_cast<std::size_t>(i)]);
    static_cast<std::int32_t*>((*length)->dataPointer())[0] = static_cast<std::int32_t>(promptLength);
    const MLDictionaryFeatureProvider prefillInput(
        {{"input_ids", MLFeatureValue::fromMultiArray(*ids)}, {"input_len", MLFeatureValue::fromMultiArray(*length)}});
    const auto prefilled = m_models.prefill->prediction(prefillInput);
    if (!prefilled) return std::unexpected(prefilled.error());
    const auto logitsLast = outputArray(**prefilled, "logits_last");
    const auto kvK = outputArray(**prefilled, "kv_k");
    const auto kvV = outputArray(**prefilled, "kv_v");
    if (!logitsLast || !kvK || !kvV) return std::unexpected(SynthesisFailure::missingOutput("logits_last/kv_k/kv_v"));
    result.prefillSeconds = secondsSince(started);

    auto state = m_models.decode->makeState();
    if (!state) return std::unexpected(state.error());
    {
        const auto denseK = denseOf(kvK);
        if (!denseK) return std::unexpected(denseK.error());
        const auto denseV = denseOf(kvV);
        if (!denseV) return std::unexpected(denseV.error());
        if (auto seeded = seedState(**state, **denseK, **denseV); !seeded) return std::unexpected(seeded.error());
    }
    SplitMix64 rng(seed);

    started = Clock::now();
    // Single-precision logits are sampled where the model left them; others are converted once.
    std::vector<float> converted;
    MLMultiArray::Pointer held;
    std::span<const float> logits;
    const auto take = [&](const MLMultiArray::Pointer& array) -> std::expected<void, SynthesisFailure> {
        if (array->dataType() == MLMultiArrayDataType::float32 && array->isContiguous() && !array->hasNegativeStrides()) {
            held = array;
            logits = {static_cast<const float*>(array->dataPointer()), static_cast<std::size_t>(array->count())};
            return {};
        }
        held.reset();
        if (auto read = floatBuffer(*array, converted); !read) return std::unexpected(read.error());
        logits = converted;
        return {};
    };
    if (auto read = take(logitsLast); !read) return std::unexpected(read.error());
    auto token = int32Array({1, 1});
    auto position = int32Array({1});
    if (!token) return std::unexpected(token.error());
    if (!position) return std::unexpected(position.error());
    auto* tokenValue = static_cast<std::int32_t*>((*token)->dataPointer());
    auto* positionValue = static_cast<std::int32_t*>((*position)->dataPointer());
    const MLDictionaryFeatureProvider stepInput(
        {{"input_ids", MLFeatureValue::fromMultiArray(*token)}, {"cur_len", MLFeatureValue::fromMultiArray(*position)}});
    // Each step's logits are read before the next step runs: one array takes them all.
    MLPredictionOptions stepOptions;
    if (const auto* declared = m_models.decode->modelDescription().output("logits");
        declared && !declared->shape.empty()
        && std::all_of(declared->shape.begin(), declared->shape.end(), [](std::int64_t size) { return size > 0; })) {
        auto backing = MLMultiArray::make(declared->shape, declared->dataType);
        if (!backing) return std::unexpected(backing.error());
        stepOptions.outputBackings.emplace("logits", std::move(*backing));
    }

    std::vector<std::int64_t> generated;
    const std::int64_t lastSlot = NeuTtsConstants::maxContext - 1;  // never written by a decode step
    const auto sampleNext = [&]() -> std::expected<std::int64_t, SynthesisFailure> {
        if (stopToken.stop_requested()) return std::unexpected(SynthesisFailure::of(SynthesisFailure::Kind::cancelled));
        const bool endAllowed = static_cast<std::int64_t>(generated.size()) >= NeuTtsConstants::minNewTokens;
        const auto next = sampleTopK(logits, topK, temperature, endAllowed ? std::nullopt : end, rng);
        if (!next) return std::unexpected(SynthesisFailure::of(SynthesisFailure::Kind::noCandidateToken));
        generated.push_back(*next);
        return *next;
    };
    if (promptLength < lastSlot) {
        auto next = sampleNext();
        if (!next) return std::unexpected(next.error());
        std::int64_t pos = promptLength;
        while (*next != *end) {
            if (stopToken.stop_requested()) return std::unexpected(SynthesisFailure::of(SynthesisFailure::Kind::cancelled));
            *tokenValue = static_cast<std::int32_t>(*next);
            *positionValue = static_cast<std::int32_t>(pos);
            const auto stepped = m_models.decode->prediction(stepInput, **state, stepOptions);
            if (!stepped) return std::unexpected(stepped.error());
            const auto stepLogits = outputArray(**stepped, "logits");
            if (!stepLogits) return std::unexpected(SynthesisFailure::missingOutput("logits"));
            if (auto read = take(stepLogits); !read) return std::unexpected(read.error());
            if (++pos == lastSlot) break;
            next = sampleNext();
            if (!next) return std::unexpected(next.error());
        }
    }
    result.decodeSeconds = secondsSince(started);
    result.generatedTokens = static_cast<std::int64_t>(generated.size());

    const auto codes = NeuTtsPrompt::extractCodes(tokenizer, generated);
    if (!codes) return std::unexpected(codes.error());
    if (codes->empty()) return std::unexpected(SynthesisFailure::of(SynthesisFailure::Kind::noSpeechGenerated));
    result.codeCount = static_cast<std::int64_t>(codes->size());

    started = Clock::now();
    auto samples = decodeCodes(*codes);
    if (!samples) return std::unexpected(samples.error());
    result.samples = std::move(*samples);
    result.codecSeconds = secondsSince(started);
    return result;
}

}  // namespace vocalbrook
