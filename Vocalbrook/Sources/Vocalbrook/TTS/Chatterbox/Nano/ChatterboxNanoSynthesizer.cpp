#include "Vocalbrook/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.h"

#include <Vocalbrook/Shared/MLFeatureProvider.h>
#include <Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxFlowVocoder.h>
#include <Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.h>
#include <Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxSampling.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace vocalbrook {

namespace {

namespace N = ChatterboxNanoConstants;
using NanoClock = std::chrono::steady_clock;
using NanoInputs = std::map<std::string, MLFeatureValue, std::less<>>;

constexpr std::int64_t nanoKvElements = N::kvHeads * N::maxContext * N::headDim;  // 1,179,648 per layer

double nanoSecondsSince(NanoClock::time_point start)
{
    return std::chrono::duration<double>(NanoClock::now() - start).count();
}

MLMultiArray::Pointer nanoOutput(const MLFeatureProvider& outputs, std::string_view name)
{
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

std::expected<std::vector<float>, ChatterboxFailure> nanoLogits(const MLMultiArray& array, std::string_view model)
{
    auto values = ChatterboxMLSupport::floatBuffer(array);
    if (!values) {
        return std::unexpected(values.error());
    }
    if (static_cast<std::int64_t>(values->size()) < N::outputVocabSize) {
        return std::unexpected(ChatterboxError::processingFailed(std::string(model) + " output \"logits\" holds "
            + std::to_string(values->size()) + " values, fewer than " + std::to_string(N::outputVocabSize)));
    }
    // Only ids with a speech embedding row can be fed back; values past them are no tokens.
    values->resize(static_cast<std::size_t>(N::outputVocabSize));
    return std::move(*values);
}

}  // namespace

std::expected<ChatterboxNanoSynthesizer::Result, ChatterboxFailure> ChatterboxNanoSynthesizer::synthesize(
    std::string_view text, const ChatterboxNanoSettings& settings, std::uint64_t seed, std::stop_token stopToken) const
{
    const auto& models = *m_models;
    const auto& textEmb = models.tables.textEmb;
    const auto& speechEmb = models.tables.speechEmb;
    const auto& voice = models.voice;
    const auto ids = models.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text));
    const std::int64_t c = voice.condEmb.rows;
    const std::int64_t length = c + static_cast<std::int64_t>(ids.size()) + 1;
    if (length > N::prefillLength) {
        return std::unexpected(ChatterboxError::textTooLong(static_cast<std::int64_t>(ids.size()), N::prefillLength - 1 - c));
    }
    const std::int64_t hidden = N::hiddenSize;

    auto embeds = MLMultiArray::make({1, N::prefillLength, hidden}, MLMultiArrayDataType::float32);
    auto inputLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    if (!embeds) {
        return std::unexpected(embeds.error());
    }
    if (!inputLen) {
        return std::unexpected(inputLen.error());
    }
    {
        auto* out = static_cast<float*>((*embeds)->dataPointer());
        std::fill_n(out, N::prefillLength * hidden, 0.0F);
        out = std::copy(voice.condEmb.values.begin(), voice.condEmb.values.end(), out);
        for (const auto id : ids) {
            out = std::copy_n(textEmb.values.begin() + id * hidden, hidden, out);
        }
        std::copy_n(speechEmb.values.begin() + N::startSpeechToken * hidden, hidden, out);
        *static_cast<std::int32_t*>((*inputLen)->dataPointer()) = static_cast<std::int32_t>(length);
    }
    if (stopToken.stop_requested()) {
        return std::unexpected(ChatterboxError::cancelled());
    }

    Result result;
    const auto prefillStart = NanoClock::now();
    auto prefill = models.prefill->prediction(MLDictionaryFeatureProvider(NanoInputs{
        {"inputs_embeds", MLFeatureValue::fromMultiArray(*embeds)}, {"input_len", MLFeatureValue::fromMultiArray(*inputLen)}}));
    if (!prefill) {
        return std::unexpected(prefill.error());
    }
    const auto prefillLogits = nanoOutput(**prefill, "logits");
    auto kvK = nanoOutput(**prefill, "kv_k");
    auto kvV = nanoOutput(**prefill, "kv_v");
    if (!prefillLogits || !kvK || !kvV) {
        return std::unexpected(ChatterboxError::processingFailed("prefill outputs missing"));
    }
    result.prefillSeconds = nanoSecondsSince(prefillStart);
    embeds->reset();

    auto state = models.decode->makeState();
    if (!state) {
        return std::unexpected(state.error());
    }
    if (auto seeded = ChatterboxMLSupport::seedState(**state, *kvK, *kvV, N::layerCount, nanoKvElements); !seeded) {
        return std::unexpected(seeded.error());
    }
    kvK.reset();
    kvV.reset();

    const auto decodeStart = NanoClock::now();
    auto logits = nanoLogits(*prefillLogits, "prefill");
    prefill->reset();
    if (!logits) {
        return std::unexpected(logits.error());
    }
    auto stepEmbeds = MLMultiArray::make({1, 1, hidden}, MLMultiArrayDataType::float32);
    auto curLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    if (!stepEmbeds) {
        return std::unexpected(stepEmbeds.error());
    }
    if (!curLen) {
        return std::unexpected(curLen.error());
    }
    const std::int64_t maxSteps = std::min(N::maxContext - 1 - length, N::maxNewTokens);
    const auto promptCount = static_cast<std::int64_t>(voice.promptTokens.size());
    const std::int64_t budget = N::generationBudget(models.capacity, promptCount);
    const ChatterboxSampling::NanoSettings sampling{settings.temperature, settings.topK, settings.topP, settings.repetitionPenalty};
    SplitMix64 rng(seed);
    std::vector<std::int64_t> every;
    std::vector<std::int64_t> speech;
    const std::vector<std::int64_t> opening{N::startSpeechToken};
    for (std::int64_t k = 0;; ++k) {
        const auto token = ChatterboxSampling::sampleNano(*logits, every.empty() ? opening : every, sampling, rng);
        every.push_back(token);
        if (token == N::stopSpeechToken) {
            result.steps = k + 1;
            break;
        }
        if (token < N::speechVocabSize) {
            speech.push_back(token);
            if (static_cast<std::int64_t>(speech.size()) > budget) {
                return std::unexpected(ChatterboxError::generationTooLong(static_cast<std::int64_t>(speech.size()), budget));
            }
        }
        if (stopToken.stop_requested()) {
            return std::unexpected(ChatterboxError::cancelled());
        }
        std::copy_n(speechEmb.values.begin() + token * hidden, hidden, static_cast<float*>((*stepEmbeds)->dataPointer()));
        *static_cast<std::int32_t*>((*curLen)->dataPointer()) = static_cast<std::int32_t>(length + k);
        const auto step = models.decode->prediction(
            MLDictionaryFeatureProvider(NanoInputs{{"inputs_embeds", MLFeatureValue::fromMultiArray(*stepEmbeds)},
                                                   {"cur_len", MLFeatureValue::fromMultiArray(*curLen)}}),
            **state);
        if (!step) {
            return std::unexpected(step.error());
        }
        const auto stepLogits = nanoOutput(**step, "logits");
        if (!stepLogits) {
            return std::unexpected(ChatterboxError::processingFailed("decode outputs missing"));
        }
        logits = nanoLogits(*stepLogits, "decode");
        if (!logits) {
            return std::unexpected(logits.error());
        }
        if (k + 1 == maxSteps) {
            result.steps = maxSteps;
            break;
        }
    }
    result.decodeSeconds = nanoSecondsSince(decodeStart);
    state->reset();
    if (speech.empty()) {
        return std::unexpected(ChatterboxError::processingFailed("no speech tokens generated"));
    }
    speech.insert(speech.end(), N::silenceTokenCount, N::silenceToken);
    result.tokenCount = static_cast<std::int64_t>(speech.size());

    const ChatterboxFlowVocoder::Sizes sizes{N::flowTokenBucket(models.capacity), N::melFrameBucket(models.capacity)};
    const auto flowStart = NanoClock::now();
    const auto mel = ChatterboxFlowVocoder::runFlow(*models.flow, voice, speech, sizes, rng);
    if (!mel) {
        return std::unexpected(mel.error());
    }
    result.flowSeconds = nanoSecondsSince(flowStart);
    const auto vocoderStart = NanoClock::now();
    auto samples = ChatterboxFlowVocoder::runVocoder(*models.vocoder, **mel, promptCount, 2 * result.tokenCount, sizes, rng);
    if (!samples) {
        return std::unexpected(samples.error());
    }
    result.vocoderSeconds = nanoSecondsSince(vocoderStart);
    result.samples = std::move(*samples);
    return result;
}

}  // namespace vocalbrook
