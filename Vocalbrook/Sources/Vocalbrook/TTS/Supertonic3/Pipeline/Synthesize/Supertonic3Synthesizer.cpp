#include "Vocalbrook/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.h"

#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/TTS/Supertonic3/Assets/Supertonic3ModelStore.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace vocalbrook {

namespace {

using Features = std::map<std::string, MLFeatureValue, std::less<>>;
namespace Tensors = Supertonic3MultiArray;

// The tensor makers' failures, restated for the synthesizer's tensors.
std::expected<MLMultiArray::Pointer, Supertonic3Error> tensorFailure(const Supertonic3Error& error,
                                                                    const std::vector<std::int64_t>& shape, std::size_t count)
{
    return std::unexpected(Supertonic3Error::invalidTensorShape(
        "tensor", dimsText(shape), "len=" + std::to_string(count) + " (" + error.userMessage() + ")"));
}

std::expected<MLMultiArray::Pointer, Supertonic3Error> makeFloat32(const std::vector<float>& values,
                                                                   const std::vector<std::int64_t>& shape)
{
    auto made = Tensors::makeFloat32(values, shape);
    if (!made) return tensorFailure(made.error(), shape, values.size());
    return made;
}

std::expected<MLMultiArray::Pointer, Supertonic3Error> makeInt32(const std::vector<std::int32_t>& values,
                                                                 const std::vector<std::int64_t>& shape)
{
    auto made = Tensors::makeInt32(values, shape);
    if (!made) return tensorFailure(made.error(), shape, values.size());
    return made;
}

std::expected<MLMultiArray::Pointer, Supertonic3Error> predict(const char* stage, const MLModel& model, Features inputs,
                                                               const char* output)
{
    const MLDictionaryFeatureProvider provider(std::move(inputs));
    auto result = model.prediction(provider);
    if (!result) return std::unexpected(Supertonic3Error::inferenceFailed(stage, result.error().userMessage()));
    const auto value = (*result)->featureValue(output);
    MLMultiArray::Pointer array = value ? value->multiArrayValue() : nullptr;
    if (!array) return std::unexpected(Supertonic3Error::inferenceFailed(stage, std::string("missing '") + output + "' output"));
    return array;
}

// The estimator's output as the next step's latent: the same array when it already is one.
std::expected<MLMultiArray::Pointer, Supertonic3Error> reshape(const MLMultiArray::Pointer& array,
                                                               const std::vector<std::int64_t>& shape)
{
    std::int64_t product = 1;
    for (const std::int64_t dim : shape) product *= dim;
    if (array->count() != product) {
        return std::unexpected(Supertonic3Error::invalidTensorShape("vector_estimator", dimsText(shape),
                                                                    "count=" + std::to_string(array->count())));
    }
    if (array->shape() == shape && array->dataType() == MLMultiArrayDataType::float32 && array->isContiguous()) return array;
    return makeFloat32(Tensors::extractFloats(*array), shape);
}

std::vector<std::int64_t> batchShape(const std::vector<std::int64_t>& dims)
{
    std::vector<std::int64_t> shape{1};
    if (dims.size() > 1) shape.insert(shape.end(), dims.begin() + 1, dims.end());
    return shape;
}

// Sample counts that a 64-bit frame count and the float product both hold exactly enough.
constexpr double kLongestSeconds = 24.0 * 3600.0;

}  // namespace

Supertonic3Synthesizer::Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor,
                                               Supertonic3LatentSampler::UniformSource rng)
    : m_store(std::move(store)), m_processor(std::move(processor)), m_rng(std::move(rng))
{
}

std::expected<Supertonic3Synthesizer::StyleTensors, Supertonic3Error>
Supertonic3Synthesizer::styleTensors(const Supertonic3VoiceStyle& style)
{
    auto ttl = makeFloat32(style.ttlValues, batchShape(style.ttlDims));
    if (!ttl) return std::unexpected(ttl.error());
    auto dp = makeFloat32(style.dpValues, batchShape(style.dpDims));
    if (!dp) return std::unexpected(dp.error());
    return StyleTensors{std::move(*ttl), std::move(*dp)};
}

std::expected<Supertonic3Audio, Supertonic3Error> Supertonic3Synthesizer::infer(const std::string& text,
                                                                                const std::string& language,
                                                                                const Supertonic3VoiceStyle& style,
                                                                                int totalSteps, float speed) const
{
    auto tensors = styleTensors(style);
    if (!tensors) return std::unexpected(tensors.error());
    auto prepared = prepare(text, language, *tensors, totalSteps, speed);
    if (!prepared) return std::unexpected(prepared.error());
    Supertonic3Audio audio{{}, prepared->duration};
    audio.samples.reserve(static_cast<std::size_t>(prepared->requestedSamples));
    if (auto rendered = render(*prepared, totalSteps, audio.samples); !rendered) return std::unexpected(rendered.error());
    return audio;
}

std::expected<Supertonic3Synthesizer::PreparedChunk, Supertonic3Error>
Supertonic3Synthesizer::prepare(const std::string& text, const std::string& language, const StyleTensors& style,
                                int totalSteps, float speed) const
{
    if (totalSteps < 0) return std::unexpected(Supertonic3Error::invalidArgument("a negative number of flow steps"));
    if (!std::isfinite(speed)) return std::unexpected(Supertonic3Error::invalidArgument("a speed that is not finite"));

    auto encoded = m_processor.encode({text}, {language});
    if (!encoded) return std::unexpected(encoded.error());
    if (encoded->ids.empty() || encoded->mask.empty() || encoded->mask.front().empty()) {
        return std::unexpected(Supertonic3Error::emptyText());
    }

    const std::vector<std::int64_t>& ids = encoded->ids.front();
    const auto textLength = static_cast<std::int64_t>(ids.size());
    std::vector<std::int32_t> clamped(ids.size());
    std::transform(ids.begin(), ids.end(), clamped.begin(), [](std::int64_t id) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(id, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    });
    auto textIds = makeInt32(clamped, {1, textLength});
    if (!textIds) return std::unexpected(textIds.error());
    auto textMask = makeFloat32(encoded->mask.front().front(), {1, 1, textLength});
    if (!textMask) return std::unexpected(textMask.error());
    // Duration.
    auto durationModel = m_store->durationPredictor();
    if (!durationModel) return std::unexpected(durationModel.error());
    auto durationOutput = predict("duration_predictor", **durationModel,
                                  {{"text_ids", MLFeatureValue::fromMultiArray(*textIds)},
                                   {"text_mask", MLFeatureValue::fromMultiArray(*textMask)},
                                   {"style_dp", MLFeatureValue::fromMultiArray(style.dp)}},
                                  "duration");
    if (!durationOutput) return std::unexpected(durationOutput.error());
    std::vector<float> durations = Tensors::extractFloats(**durationOutput);
    // One text per call: one duration, which the latent and the trim both read.
    if (durations.size() != 1) {
        return std::unexpected(Supertonic3Error::inferenceFailed(
            "duration_predictor", "expected 1 duration, got " + std::to_string(durations.size())));
    }
    const float pace = std::max(speed, 0.05f);
    for (float& value : durations) {
        if (!std::isfinite(value)) return std::unexpected(Supertonic3Error::inferenceFailed("duration_predictor", "duration is not finite"));
        value = std::max(value / pace, 0.05f);
        if (value > kLongestSeconds) {
            return std::unexpected(Supertonic3Error::inferenceFailed("duration_predictor", "duration out of range"));
        }
    }

    const Supertonic3Config config = m_store->config();
    if (config.ae.sampleRate <= 0 || config.ae.baseChunkSize <= 0 || config.ttl.chunkCompressFactor <= 0
        || config.ttl.latentDim <= 0) {
        return std::unexpected(Supertonic3Error::invalidArgument("tts.json holds a size that is not positive"));
    }
    const float duration = durations.front();
    const auto requested = static_cast<std::int64_t>(duration * static_cast<float>(config.ae.sampleRate));
    return PreparedChunk{std::move(*textIds), std::move(*textMask), style, std::move(durations), duration, requested};
}

std::expected<void, Supertonic3Error> Supertonic3Synthesizer::render(const PreparedChunk& chunk, int totalSteps,
                                                                     std::vector<float>& output) const
{
    if (totalSteps < 0) return std::unexpected(Supertonic3Error::invalidArgument("a negative number of flow steps"));
    const MLMultiArray::Pointer& textIds = chunk.textIds;
    const MLMultiArray::Pointer& textMask = chunk.textMask;
    const MLMultiArray::Pointer& styleTtl = chunk.style.ttl;
    const std::vector<float>& durations = chunk.durations;

    // Text.
    auto textModel = m_store->textEncoder();
    if (!textModel) return std::unexpected(textModel.error());
    auto textEmb = predict("text_encoder", **textModel,
                           {{"text_ids", MLFeatureValue::fromMultiArray(textIds)},
                            {"text_mask", MLFeatureValue::fromMultiArray(textMask)},
                            {"style_ttl", MLFeatureValue::fromMultiArray(styleTtl)}},
                           "text_emb");
    if (!textEmb) return std::unexpected(textEmb.error());

    // Latent.
    const Supertonic3Config config = m_store->config();
    auto latent = Supertonic3LatentSampler::sampleNoisyLatent(durations, config.ae.sampleRate, config.ae.baseChunkSize,
                                                              config.ttl.chunkCompressFactor, config.ttl.latentDim, m_rng);
    const std::int64_t B = latent.bsz;
    const std::int64_t C = latent.channels;
    const std::int64_t L = latent.length;
    auto estimator = m_store->vectorEstimator(L);
    if (!estimator) return std::unexpected(estimator.error());
    const std::int64_t P = estimator->paddedLength;
    if (P > L) {
        std::vector<float> padded(static_cast<std::size_t>(B * C * P), 0.0f);
        for (std::int64_t row = 0; row < B * C; ++row) {
            std::copy_n(latent.noisyLatent.begin() + row * L, L, padded.begin() + row * P);
        }
        latent.noisyLatent = std::move(padded);
        std::vector<float> paddedMask(static_cast<std::size_t>(B * P), 0.0f);
        for (std::int64_t b = 0; b < B; ++b) std::copy_n(latent.latentMask.begin() + b * L, L, paddedMask.begin() + b * P);
        latent.latentMask = std::move(paddedMask);
    }
    auto current = makeFloat32(latent.noisyLatent, {B, C, P});
    if (!current) return std::unexpected(current.error());
    auto latentMask = makeFloat32(latent.latentMask, {B, 1, P});
    if (!latentMask) return std::unexpected(latentMask.error());
    auto totalStep = makeFloat32({static_cast<float>(totalSteps)}, {1});
    if (!totalStep) return std::unexpected(totalStep.error());

    for (int step = 0; step < totalSteps; ++step) {
        auto currentStep = makeFloat32({static_cast<float>(step)}, {1});
        if (!currentStep) return std::unexpected(currentStep.error());
        auto denoised = predict("vector_estimator", *estimator->model,
                                {{"noisy_latent", MLFeatureValue::fromMultiArray(*current)},
                                 {"text_emb", MLFeatureValue::fromMultiArray(*textEmb)},
                                 {"style_ttl", MLFeatureValue::fromMultiArray(styleTtl)},
                                 {"latent_mask", MLFeatureValue::fromMultiArray(*latentMask)},
                                 {"text_mask", MLFeatureValue::fromMultiArray(textMask)},
                                 {"current_step", MLFeatureValue::fromMultiArray(*currentStep)},
                                 {"total_step", MLFeatureValue::fromMultiArray(*totalStep)}},
                                "denoised_latent");
        if (!denoised) return std::unexpected(denoised.error());
        auto next = reshape(*denoised, {B, C, P});
        if (!next) return std::unexpected(next.error());
        current = std::move(next);
    }

    if (P > L) {
        const std::vector<float> values = Tensors::extractFloats(**current);
        std::vector<float> cropped(static_cast<std::size_t>(B * C * L));
        for (std::int64_t row = 0; row < B * C; ++row) std::copy_n(values.begin() + row * P, L, cropped.begin() + row * L);
        current = makeFloat32(cropped, {B, C, L});
        if (!current) return std::unexpected(current.error());
    }

    auto vocoderModel = m_store->vocoder();
    if (!vocoderModel) return std::unexpected(vocoderModel.error());
    auto wav = predict("vocoder", **vocoderModel, {{"latent", MLFeatureValue::fromMultiArray(*current)}}, "wav");
    if (!wav) return std::unexpected(wav.error());
    // Straight into the caller's buffer: a chunk's audio is converted once and never copied again.
    const MLMultiArray& produced = **wav;
    const std::int64_t available = std::max<std::int64_t>(produced.count(), 0);
    const std::int64_t keep = std::min(available, chunk.requestedSamples);
    Tensors::appendFloats(produced, keep >= 1 ? keep : available, output);
    m_logger.debug("Synthesized a chunk: " + std::to_string(L) + " latent frames, "
                   + std::to_string(keep >= 1 ? keep : available) + " samples");
    return {};
}

}  // namespace vocalbrook
