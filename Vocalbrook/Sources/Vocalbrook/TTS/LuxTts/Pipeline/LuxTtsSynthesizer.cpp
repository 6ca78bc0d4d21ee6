#include "Vocalbrook/TTS/LuxTts/Pipeline/LuxTtsSynthesizer.h"

#include <Vocalbrook/TTS/LuxTts/Assets/LuxTtsModelStore.h>
#include <Vocalbrook/TTS/LuxTts/LuxTtsConstants.h>
#include <Vocalbrook/TTS/LuxTts/Pipeline/LuxTtsMelExtractor.h>
#include <Vocalbrook/TTS/LuxTts/Pipeline/LuxTtsSolver.h>
#include <Vocalbrook/TTS/Shared/SplitMix64.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

namespace vocalbrook {

namespace {

namespace C = LuxTtsConstants;

std::string listText(const std::vector<std::int64_t>& values)
{
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

// The shortest decimal that reads back to the same float.
std::string shortestText(float value)
{
    std::array<char, 64> buffer{};
    const auto [end, status] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (status != std::errc()) return "nan";
    std::string text(buffer.data(), end);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

LuxTtsSynthesizer::LuxTtsSynthesizer(AppLogger logger, std::shared_ptr<LuxTtsModelStore> store)
    : m_logger(std::move(logger)), m_store(std::move(store))
{
}

std::vector<float> LuxTtsSynthesizer::initialNoise(std::uint64_t seed, std::size_t count)
{
    SplitMix64 generator(seed == 0 ? 0xdeadbeefcafebabeULL : seed);
    constexpr double smallestNormal = std::numeric_limits<double>::min();
    std::vector<float> noise(count);
    for (auto& value : noise) {
        double u1 = generator.nextUniform();
        double u2 = generator.nextUniform();
        if (u1 == 0.0) u1 = smallestNormal;
        if (u2 == 0.0) u2 = smallestNormal;
        value = static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
    }
    return noise;
}

std::expected<void, LuxTtsError> LuxTtsSynthesizer::copyRows(const MLMultiArray& output, std::span<float> destination,
                                                            std::int64_t rowCount, std::int64_t rowLength,
                                                            const std::string& stage)
{
    const auto& shape = output.shape();
    const auto& strides = output.strides();
    const std::size_t rank = shape.size();
    const bool fits = output.dataType() == MLMultiArrayDataType::float32 && rank >= 2 && strides.size() == rank
        && strides[rank - 1] == 1 && shape[rank - 1] >= rowLength && shape[rank - 2] >= rowCount
        && static_cast<std::int64_t>(destination.size()) >= rowCount * rowLength;
    if (!fits) {
        return std::unexpected(LuxTtsError::inferenceFailed(
            stage, "unexpected output layout: shape " + listText(shape) + " strides " + listText(strides) + " " + "dtype "
                + std::to_string(static_cast<std::int32_t>(output.dataType())) + " for " + std::to_string(rowCount)
                + "\u00d7" + std::to_string(rowLength) + " read"));
    }
    const auto* base = static_cast<const float*>(output.dataPointer());
    const std::int64_t rowStride = strides[rank - 2];
    for (std::int64_t r = 0; r < rowCount; ++r) {
        std::copy_n(base + r * rowStride, rowLength, destination.begin() + r * rowLength);
    }
    return {};
}

std::expected<std::span<const float>, LuxTtsError> LuxTtsSynthesizer::readRows(const MLMultiArray& output,
                                                                              std::vector<float>& scratch,
                                                                              std::int64_t rowCount,
                                                                              std::int64_t rowLength,
                                                                              const std::string& stage)
{
    const auto& shape = output.shape();
    const auto& strides = output.strides();
    const std::size_t rank = shape.size();
    const bool backToBack = output.dataType() == MLMultiArrayDataType::float32 && rank >= 2 && strides.size() == rank
        && strides[rank - 1] == 1 && strides[rank - 2] == rowLength && shape[rank - 1] == rowLength
        && shape[rank - 2] >= rowCount;
    const auto count = static_cast<std::size_t>(rowCount * rowLength);
    if (backToBack) return std::span<const float>(static_cast<const float*>(output.dataPointer()), count);
    scratch.resize(count);
    if (auto copied = copyRows(output, scratch, rowCount, rowLength, stage); !copied) return std::unexpected(copied.error());
    return std::span<const float>(scratch);
}

std::expected<MLMultiArray::Pointer, LuxTtsError> LuxTtsSynthesizer::makeArray(std::vector<std::int64_t> shape,
                                                                              MLMultiArrayDataType dataType)
{
    // Made zeroed: a second fill would only touch every page again.
    auto array = MLMultiArray::make(std::move(shape), dataType);
    if (!array) return std::unexpected(LuxTtsError::inferenceFailed("allocation", array.error().userMessage()));
    return std::move(*array);
}

std::expected<std::shared_ptr<MLFeatureProvider>, LuxTtsError>
LuxTtsSynthesizer::predict(const std::string& stage, const MLModel& model,
                           std::map<std::string, MLFeatureValue, std::less<>> inputs)
{
    const MLDictionaryFeatureProvider provider(std::move(inputs));
    auto result = model.prediction(provider);
    if (!result) return std::unexpected(LuxTtsError::inferenceFailed(stage, result.error().userMessage()));
    return std::move(*result);
}

std::expected<LuxTtsSynthesisResult, LuxTtsError>
LuxTtsSynthesizer::synthesize(std::span<const std::int64_t> promptTokenIds, std::span<const std::int64_t> textTokenIds,
                              std::span<const float> promptAudio24k, float speed, std::uint64_t seed) const
{
    // 1–2: the request itself.
    if (promptTokenIds.empty()) return std::unexpected(LuxTtsError::tokenizerFailed("prompt produced no tokens"));
    if (textTokenIds.empty()) return std::unexpected(LuxTtsError::tokenizerFailed("text produced no tokens"));
    // The encoder takes 32-bit ids; a wider one would be cut to another token.
    for (const auto ids : {promptTokenIds, textTokenIds}) {
        for (const std::int64_t id : ids) {
            if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
                return std::unexpected(
                    LuxTtsError::tokenizerFailed("token id " + std::to_string(id) + " does not fit 32 bits"));
            }
        }
    }
    if (promptAudio24k.empty()) return std::unexpected(LuxTtsError::invalidPromptAudio("no samples"));
    if (!(speed > 0.0F)) {
        return std::unexpected(LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + shortestText(speed) + ")"));
    }

    // 3–4: at most five seconds, raised to the target loudness when quieter.
    const auto maxSamples = static_cast<std::size_t>(C::maxPromptSeconds * C::melSampleRate);
    std::span<const float> prompt = promptAudio24k.first(std::min(promptAudio24k.size(), maxSamples));
    // Summed in doubles: 120,000 float additions would lose the low digits of the level.
    double sumOfSquares = 0.0;
    for (const float sample : prompt) sumOfSquares += static_cast<double>(sample) * static_cast<double>(sample);
    const auto meanSquare = static_cast<float>(sumOfSquares / static_cast<double>(prompt.size()));
    if (!(meanSquare > 0.0F)) return std::unexpected(LuxTtsError::invalidPromptAudio("prompt audio is silent"));
    const float rms = std::sqrt(meanSquare);
    const bool raised = rms < C::targetRms;
    // Only a raised prompt is copied: the extractor reads the caller's samples as they are.
    std::vector<float> raisedPrompt;
    if (raised) {
        const float gain = C::targetRms / rms;
        raisedPrompt.assign(prompt.begin(), prompt.end());
        for (float& sample : raisedPrompt) sample *= gain;
        prompt = raisedPrompt;
    }

    // 5: prompt features.
    const auto mel = LuxTtsMelExtractor().extract(prompt);
    const auto P = static_cast<std::int64_t>(mel.size());
    if (P == 0) return std::unexpected(LuxTtsError::invalidPromptAudio("prompt too short for one mel frame"));

    // 6–8: sizes against the fixed shapes.
    const auto N = static_cast<std::int64_t>(promptTokenIds.size() + textTokenIds.size());
    if (N > C::maxTokens - 1) {
        return std::unexpected(LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(N) + " + pad slot > "
                                                         + std::to_string(C::maxTokens)));
    }
    const auto F = LuxTtsSolver::featuresLength(P, static_cast<std::int64_t>(promptTokenIds.size()),
                                                static_cast<std::int64_t>(textTokenIds.size()), static_cast<double>(speed));
    if (!F) {
        return std::unexpected(LuxTtsError::inputTooLong("features length beyond 2^63 > " + std::to_string(C::maxFrames)
                                                         + " frames " + "(shorter text or shorter prompt required)"));
    }
    if (*F > C::maxFrames) {
        return std::unexpected(LuxTtsError::inputTooLong("features length " + std::to_string(*F) + " > "
                                                         + std::to_string(C::maxFrames) + " frames "
                                                         + "(shorter text or shorter prompt required)"));
    }
    const std::int64_t G = *F - P;
    if (G < 2) {
        return std::unexpected(
            LuxTtsError::tokenizerFailed("estimated only " + std::to_string(G) + " generated frames \u2014 text too short"));
    }
    const auto bucketIt = std::ranges::find_if(C::vocoderBuckets, [&](int bucket) { return bucket >= G; });
    if (bucketIt == C::vocoderBuckets.end()) {
        return std::unexpected(LuxTtsError::inputTooLong("generated frames " + std::to_string(G)
                                                         + " exceed the largest vocoder bucket " + "("
                                                         + std::to_string(C::vocoderBuckets.back()) + ")"));
    }
    const std::int64_t B = *bucketIt;

    // 9–10: the text encoder.
    auto tokens = makeArray({1, C::maxTokens}, MLMultiArrayDataType::int32);
    if (!tokens) return std::unexpected(tokens.error());
    auto tokenMask = makeArray({1, C::maxTokens}, MLMultiArrayDataType::float32);
    if (!tokenMask) return std::unexpected(tokenMask.error());
    {
        auto* ids = static_cast<std::int32_t*>((*tokens)->dataPointer());
        std::size_t at = 0;
        for (const std::int64_t id : promptTokenIds) ids[at++] = static_cast<std::int32_t>(id);
        for (const std::int64_t id : textTokenIds) ids[at++] = static_cast<std::int32_t>(id);
        auto* mask = static_cast<float*>((*tokenMask)->dataPointer());
        std::fill(mask + N, mask + C::maxTokens, 1.0F);
    }
    auto encoder = m_store->textEncoder();
    if (!encoder) return std::unexpected(encoder.error());
    auto encoded = predict("TextEncoder", **encoder,
                           {{"tokens", MLFeatureValue::fromMultiArray(*tokens)},
                            {"padding_mask", MLFeatureValue::fromMultiArray(*tokenMask)}});
    if (!encoded) return std::unexpected(encoded.error());
    const auto embedsValue = (*encoded)->featureValue("token_embeds");
    const auto embedsArray = embedsValue ? embedsValue->multiArrayValue() : nullptr;
    if (!embedsArray) return std::unexpected(LuxTtsError::inferenceFailed("TextEncoder", "no token_embeds"));
    std::vector<float> embeddingsCopy;
    const auto embeddings = readRows(*embedsArray, embeddingsCopy, N + 1, C::featDim, "TextEncoder");
    if (!embeddings) return std::unexpected(embeddings.error());

    // 11–13: conditions and mask.
    const std::vector<std::int64_t> frameShape{1, C::maxFrames, C::featDim};
    auto textCondition = makeArray(frameShape, MLMultiArrayDataType::float32);
    if (!textCondition) return std::unexpected(textCondition.error());
    auto speechCondition = makeArray(frameShape, MLMultiArrayDataType::float32);
    if (!speechCondition) return std::unexpected(speechCondition.error());
    auto frameMask = makeArray({1, C::maxFrames}, MLMultiArrayDataType::float32);
    if (!frameMask) return std::unexpected(frameMask.error());
    const auto map = LuxTtsSolver::tokensIndex(N, *F);
    if (!map) return std::unexpected(map.error());
    {
        auto* text = static_cast<float*>((*textCondition)->dataPointer());
        for (std::int64_t f = 0; f < *F; ++f) {
            std::copy_n(embeddings->begin() + (*map)[static_cast<std::size_t>(f)] * C::featDim, C::featDim,
                        text + f * C::featDim);
        }
        auto* speech = static_cast<float*>((*speechCondition)->dataPointer());
        for (std::int64_t f = 0; f < P; ++f) {
            const auto& row = mel[static_cast<std::size_t>(f)];
            for (int c = 0; c < C::featDim; ++c) speech[f * C::featDim + c] = C::featScale * row[static_cast<std::size_t>(c)];
        }
        auto* mask = static_cast<float*>((*frameMask)->dataPointer());
        std::fill(mask + *F, mask + C::maxFrames, 1.0F);
    }

    // 14–15: noise, state arrays and the time grid.
    const auto stateCount = static_cast<std::size_t>(*F * C::featDim);
    std::vector<float> state = initialNoise(seed, stateCount);
    auto x = makeArray(frameShape, MLMultiArrayDataType::float32);
    if (!x) return std::unexpected(x.error());
    auto t = makeArray({1}, MLMultiArrayDataType::float32);
    if (!t) return std::unexpected(t.error());
    auto guidance = makeArray({1}, MLMultiArrayDataType::float32);
    if (!guidance) return std::unexpected(guidance.error());
    static_cast<float*>((*guidance)->dataPointer())[0] = C::guidanceScale;
    const auto grid = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);

    // 16–17: the four anchored steps.
    auto decoder = m_store->fmDecoder();
    if (!decoder) return std::unexpected(decoder.error());
    std::vector<float> velocityCopy;
    for (int k = 0; k < C::numSteps; ++k) {
        const auto tCur = static_cast<float>(grid[static_cast<std::size_t>(k)]);
        const auto tNext = static_cast<float>(grid[static_cast<std::size_t>(k) + 1]);
        static_cast<float*>((*t)->dataPointer())[0] = tCur;
        std::copy(state.begin(), state.end(), static_cast<float*>((*x)->dataPointer()));
        const std::string stage = "FmDecoder step " + std::to_string(k);
        auto stepped = predict(stage, **decoder,
                               {{"t", MLFeatureValue::fromMultiArray(*t)},
                                {"x", MLFeatureValue::fromMultiArray(*x)},
                                {"text_condition", MLFeatureValue::fromMultiArray(*textCondition)},
                                {"speech_condition", MLFeatureValue::fromMultiArray(*speechCondition)},
                                {"guidance_scale", MLFeatureValue::fromMultiArray(*guidance)},
                                {"padding_mask", MLFeatureValue::fromMultiArray(*frameMask)}});
        if (!stepped) return std::unexpected(stepped.error());
        const auto vValue = (*stepped)->featureValue("v");
        const auto vArray = vValue ? vValue->multiArrayValue() : nullptr;
        if (!vArray) return std::unexpected(LuxTtsError::inferenceFailed(stage, "no v output"));
        const auto velocity = readRows(*vArray, velocityCopy, *F, C::featDim, stage);
        if (!velocity) return std::unexpected(velocity.error());
        LuxTtsSolver::anchorEulerUpdateInPlace(state, *velocity, tCur, tNext, k == C::numSteps - 1);
    }

    // 18–20: the vocoder renders only the new frames.
    auto melInput = makeArray({1, C::nMels, B}, MLMultiArrayDataType::float32);
    if (!melInput) return std::unexpected(melInput.error());
    {
        auto* channels = static_cast<float*>((*melInput)->dataPointer());
        const float floor = std::log(C::logMelFloor);
        for (int c = 0; c < C::nMels; ++c) {
            float* row = channels + static_cast<std::int64_t>(c) * B;
            for (std::int64_t j = 0; j < G; ++j) row[j] = 10.0F * state[static_cast<std::size_t>((P + j) * C::featDim + c)];
            std::fill(row + G, row + B, floor);
        }
    }
    auto vocoder = m_store->vocoder(static_cast<int>(B));
    if (!vocoder) return std::unexpected(vocoder.error());
    const std::string vocoderStage = "Vocoder" + std::to_string(B);
    auto rendered = predict(vocoderStage, **vocoder, {{"mel", MLFeatureValue::fromMultiArray(*melInput)}});
    if (!rendered) return std::unexpected(rendered.error());
    const auto audioValue = (*rendered)->featureValue("audio");
    const auto audioArray = audioValue ? audioValue->multiArrayValue() : nullptr;
    if (!audioArray) return std::unexpected(LuxTtsError::inferenceFailed(vocoderStage, "no audio output"));
    const std::int64_t available = audioArray->shape().empty() ? audioArray->count() : audioArray->shape().back();
    const std::int64_t count = std::min(available, (G - 1) * C::hop48k);
    std::vector<float> samples(static_cast<std::size_t>(count));
    if (auto copied = copyRows(*audioArray, samples, 1, count, vocoderStage); !copied) return std::unexpected(copied.error());

    // 21: clip, and return a raised prompt's level.
    for (float& sample : samples) sample = std::clamp(sample, -1.0F, 1.0F);
    if (raised) {
        const float back = rms / C::targetRms;
        for (float& sample : samples) sample *= back;
    }

    m_logger.info("LuxTTS synth: prompt " + std::to_string(P) + " frames, generated " + std::to_string(G) + " frames "
                  + "(bucket " + std::to_string(B) + "), " + std::to_string(count) + " samples @48kHz");
    LuxTtsSynthesisResult result;
    result.samples = std::move(samples);
    result.sampleRate = C::outputSampleRate;
    result.promptFrames = P;
    result.generatedFrames = G;
    result.featuresLength = *F;
    return result;
}

}  // namespace vocalbrook
