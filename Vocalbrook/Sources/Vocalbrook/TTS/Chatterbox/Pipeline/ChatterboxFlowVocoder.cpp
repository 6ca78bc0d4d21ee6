#include "Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxFlowVocoder.h"

#include <Vocalbrook/Shared/MLFeatureProvider.h>
#include <Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace vocalbrook::ChatterboxFlowVocoder {

namespace {

constexpr std::int64_t melBands = 80;
constexpr std::int64_t harmonics = 9;
constexpr std::int64_t samplesPerFrame = 480;

using FlowInputs = std::map<std::string, MLFeatureValue, std::less<>>;

}  // namespace

std::expected<MLMultiArray::Pointer, ChatterboxFailure> runFlow(const MLModel& flow, const ChatterboxTables::Voice& voice,
                                                                std::span<const std::int64_t> speech, const Sizes& sizes,
                                                                SplitMix64& rng)
{
    const auto promptCount = static_cast<std::int64_t>(voice.promptTokens.size());
    const std::int64_t total = promptCount + static_cast<std::int64_t>(speech.size());
    if (total > sizes.tokenBucket || 2 * total > sizes.melBucket
        || voice.promptFeat.rows > sizes.melBucket || voice.embedding.size() != 192) {
        return std::unexpected(ChatterboxError::processingFailed("flow input of " + std::to_string(total)
            + " tokens does not fit its bucket of " + std::to_string(sizes.tokenBucket)));
    }
    auto tokens = MLMultiArray::make({1, sizes.tokenBucket}, MLMultiArrayDataType::int32);
    auto tokenLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    auto promptLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    auto promptFeat = MLMultiArray::make({1, sizes.melBucket, melBands}, MLMultiArrayDataType::float32);
    auto embedding = MLMultiArray::make({1, 192}, MLMultiArrayDataType::float32);
    auto z = MLMultiArray::make({1, melBands, sizes.melBucket}, MLMultiArrayDataType::float32);
    for (const auto* made : {&tokens, &tokenLen, &promptLen, &promptFeat, &embedding, &z}) {
        if (!*made) {
            return std::unexpected(made->error());
        }
    }
    auto* tokenData = static_cast<std::int32_t*>((*tokens)->dataPointer());
    std::fill_n(tokenData, sizes.tokenBucket, 0);
    std::copy(voice.promptTokens.begin(), voice.promptTokens.end(), tokenData);
    for (std::size_t i = 0; i < speech.size(); ++i) {
        tokenData[promptCount + static_cast<std::int64_t>(i)] = static_cast<std::int32_t>(speech[i]);
    }
    *static_cast<std::int32_t*>((*tokenLen)->dataPointer()) = static_cast<std::int32_t>(total);
    *static_cast<std::int32_t*>((*promptLen)->dataPointer()) = static_cast<std::int32_t>(promptCount);
    auto* feat = static_cast<float*>((*promptFeat)->dataPointer());
    std::fill_n(feat, sizes.melBucket * melBands, 0.0F);
    std::copy(voice.promptFeat.values.begin(), voice.promptFeat.values.end(), feat);
    std::copy(voice.embedding.begin(), voice.embedding.end(), static_cast<float*>((*embedding)->dataPointer()));
    auto* noise = static_cast<float*>((*z)->dataPointer());
    std::fill_n(noise, melBands * sizes.melBucket, 0.0F);
    for (std::int64_t band = 0; band < melBands; ++band) {
        float* row = noise + band * sizes.melBucket;
        for (std::int64_t frame = 0; frame < 2 * total; ++frame) {
            row[frame] = static_cast<float>(rng.nextGaussian());
        }
    }
    const MLDictionaryFeatureProvider input(FlowInputs{
        {"tokens", MLFeatureValue::fromMultiArray(*tokens)},
        {"token_len", MLFeatureValue::fromMultiArray(*tokenLen)},
        {"prompt_len", MLFeatureValue::fromMultiArray(*promptLen)},
        {"prompt_feat", MLFeatureValue::fromMultiArray(*promptFeat)},
        {"embedding", MLFeatureValue::fromMultiArray(*embedding)},
        {"z", MLFeatureValue::fromMultiArray(*z)},
    });
    const auto output = flow.prediction(input);
    if (!output) {
        return std::unexpected(output.error());
    }
    const auto value = (*output)->featureValue("mel");
    auto mel = value ? value->multiArrayValue() : nullptr;
    if (!mel) {
        return std::unexpected(ChatterboxError::processingFailed("flow output missing"));
    }
    return mel;
}

void fadeIn(std::vector<float>& samples)
{
    const auto count = static_cast<std::int64_t>(samples.size());
    std::fill_n(samples.begin(), std::min(count, samplesPerFrame), 0.0F);
    for (std::int64_t i = 0; i < samplesPerFrame && samplesPerFrame + i < count; ++i) {
        const float angle = static_cast<float>(i) * pi / -479.0F + pi;
        samples[static_cast<std::size_t>(samplesPerFrame + i)] *= (std::cos(angle) + 1.0F) * 0.5F;
    }
}

std::expected<std::vector<float>, ChatterboxFailure> runVocoder(const MLModel& vocoder, const MLMultiArray& flowMel,
                                                                std::int64_t promptTokens, std::int64_t melFrames,
                                                                const Sizes& sizes, SplitMix64& rng)
{
    const auto frames = ChatterboxMLSupport::floatBuffer(flowMel);
    if (!frames) {
        return std::unexpected(frames.error());
    }
    const std::int64_t needed = melBands * sizes.melBucket;
    if (static_cast<std::int64_t>(frames->size()) < needed) {
        return std::unexpected(ChatterboxError::processingFailed("flow output \"mel\" holds " + std::to_string(frames->size())
            + " values, fewer than the " + std::to_string(needed) + " of 80 bands of " + std::to_string(sizes.melBucket) + " frames"));
    }
    if (2 * promptTokens + melFrames > sizes.melBucket) {
        return std::unexpected(ChatterboxError::processingFailed("vocoder frames " + std::to_string(2 * promptTokens + melFrames)
            + " exceed the bucket of " + std::to_string(sizes.melBucket)));
    }
    const std::int64_t noiseLength = sizes.melBucket * samplesPerFrame;
    auto mel = MLMultiArray::make({1, melBands, sizes.melBucket}, MLMultiArrayDataType::float32);
    auto phases = MLMultiArray::make({1, harmonics, 1}, MLMultiArrayDataType::float32);
    auto noise = MLMultiArray::make({1, harmonics, noiseLength}, MLMultiArrayDataType::float32);
    for (const auto* made : {&mel, &phases, &noise}) {
        if (!*made) {
            return std::unexpected(made->error());
        }
    }
    auto* melData = static_cast<float*>((*mel)->dataPointer());
    std::fill_n(melData, needed, 0.0F);
    for (std::int64_t band = 0; band < melBands; ++band) {
        const float* from = frames->data() + band * sizes.melBucket + 2 * promptTokens;
        std::copy_n(from, melFrames, melData + band * sizes.melBucket);
    }
    auto* phaseData = static_cast<float*>((*phases)->dataPointer());
    phaseData[0] = 0.0F;
    for (std::int64_t k = 1; k < harmonics; ++k) {
        const auto u = static_cast<float>(rng.nextUniform());
        phaseData[k] = (u + u) * pi - pi;
    }
    auto* noiseData = static_cast<float*>((*noise)->dataPointer());
    for (std::int64_t i = 0; i < harmonics * noiseLength; ++i) {
        noiseData[i] = static_cast<float>(rng.nextGaussian());
    }
    const MLDictionaryFeatureProvider input(FlowInputs{
        {"mel", MLFeatureValue::fromMultiArray(*mel)},
        {"phase_vec", MLFeatureValue::fromMultiArray(*phases)},
        {"noise", MLFeatureValue::fromMultiArray(*noise)},
    });
    const auto output = vocoder.prediction(input);
    if (!output) {
        return std::unexpected(output.error());
    }
    const auto value = (*output)->featureValue("audio");
    const auto audio = value ? value->multiArrayValue() : nullptr;
    if (!audio) {
        return std::unexpected(ChatterboxError::processingFailed("vocoder output missing"));
    }
    auto samples = ChatterboxMLSupport::floatBuffer(*audio);
    if (!samples) {
        return std::unexpected(samples.error());
    }
    const auto keep = static_cast<std::size_t>(melFrames * samplesPerFrame);
    if (samples->size() > keep) {
        samples->resize(keep);
    }
    fadeIn(*samples);
    return std::move(*samples);
}

}  // namespace vocalbrook::ChatterboxFlowVocoder
