#include "Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.h"

#include <Vocalbrook/Shared/MLFeatureProvider.h>
#include <Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.h>
#include <Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxFlowVocoder.h>
#include <Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.h>
#include <Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxSampling.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>

namespace vocalbrook {

namespace {

namespace C = ChatterboxConstants;
using Clock = std::chrono::steady_clock;
using SynthesisInputs = std::map<std::string, MLFeatureValue, std::less<>>;

constexpr std::int64_t hidden = C::hiddenSize;
constexpr std::int64_t vocab = C::outputVocabSize;
constexpr std::int64_t kvElements = 2 * C::kvHeads * C::maxContext * C::headDim;  // 2,097,152 per layer

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Row r of a table, or nothing when r lies outside it.
const float* tableRow(const ChatterboxTables::Table& table, std::int64_t r)
{
    return r >= 0 && r < table.rows ? table.values.data() + r * table.cols : nullptr;
}

std::expected<std::vector<float>, ChatterboxFailure> logitsOf(const MLMultiArray& array, std::string_view model)
{
    auto values = ChatterboxMLSupport::floatBuffer(array);
    if (!values) {
        return std::unexpected(values.error());
    }
    if (static_cast<std::int64_t>(values->size()) < 2 * vocab) {
        return std::unexpected(ChatterboxError::processingFailed(std::string(model) + " output \"logits\" holds "
            + std::to_string(values->size()) + " values, fewer than " + std::to_string(2 * vocab)));
    }
    return std::move(*values);
}

MLMultiArray::Pointer namedOutput(const MLFeatureProvider& outputs, std::string_view name)
{
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

}  // namespace

std::int64_t ChatterboxSynthesizer::budget(std::int64_t contextLength)
{
    return std::min(C::maxContext - 1 - contextLength, C::maxNewTokens);
}

std::expected<ChatterboxSynthesizer::Result, ChatterboxFailure> ChatterboxSynthesizer::synthesize(
    std::string_view text, std::string_view language, const ChatterboxSynthesisSettings& settings, std::uint64_t seed,
    std::stop_token stopToken) const
{
    const auto& models = *m_models;
    const auto& tables = models.tables;
    const auto& voice = models.voice;
    const std::string lang = lowered(language);
    if (!C::supportedLanguages().contains(lang)) {
        return std::unexpected(ChatterboxError::unsupportedLanguage(lang));
    }
    std::vector<std::int64_t> textIds{C::startTextToken};
    for (const auto id : models.tokenizer->encode(ChatterboxTokenizer::puncNorm(text), lang)) {
        textIds.push_back(id);
    }
    textIds.push_back(C::stopTextToken);
    const auto n = static_cast<std::int64_t>(textIds.size());
    const std::int64_t c = voice.condEmb.rows;
    const std::int64_t length = c + n + 2;
    if (length > C::prefillLength) {
        return std::unexpected(ChatterboxError::textTooLong(n, C::prefillLength - 2 - c));
    }

    // The prefill input: conditioning, text (guided row) or positions alone (unguided row), and
    // the speech-start row twice.
    auto embeds = MLMultiArray::make({2, C::prefillLength, hidden}, MLMultiArrayDataType::float32);
    auto inputLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    if (!embeds) {
        return std::unexpected(embeds.error());
    }
    if (!inputLen) {
        return std::unexpected(inputLen.error());
    }
    {
        auto* data = static_cast<float*>((*embeds)->dataPointer());
        std::fill_n(data, 2 * C::prefillLength * hidden, 0.0F);
        std::vector<float> start(hidden, 0.0F);
        const auto startWidth = std::min({tables.speechEmb.cols, tables.speechPos.cols, hidden});
        const float* speechStart = tableRow(tables.speechEmb, C::startSpeechToken);
        const float* speechPos0 = tableRow(tables.speechPos, 0);
        for (std::int64_t j = 0; j < startWidth; ++j) {
            start[static_cast<std::size_t>(j)] = speechStart[j] + speechPos0[j];
        }
        const auto textWidth = std::min({tables.textEmb.cols, tables.textPos.cols, hidden});
        for (std::int64_t b = 0; b < 2; ++b) {
            float* out = data + b * C::prefillLength * hidden;
            out = std::copy(voice.condEmb.values.begin(), voice.condEmb.values.end(), out);
            for (std::int64_t k = 0; k < n; ++k, out += hidden) {
                const float* position = tableRow(tables.textPos, k);
                const float* token = tableRow(tables.textEmb, textIds[static_cast<std::size_t>(k)]);
                for (std::int64_t j = 0; j < textWidth; ++j) {
                    out[j] = b == 0 ? token[j] + position[j] : position[j];
                }
            }
            out = std::copy(start.begin(), start.end(), out);
            std::copy(start.begin(), start.end(), out);
        }
        *static_cast<std::int32_t*>((*inputLen)->dataPointer()) = static_cast<std::int32_t>(length);
    }

    Result result;
    const auto prefillStart = Clock::now();
    if (stopToken.stop_requested()) {
        return std::unexpected(ChatterboxError::cancelled());
    }
    auto prefill = models.prefill->prediction(MLDictionaryFeatureProvider(SynthesisInputs{
        {"inputs_embeds", MLFeatureValue::fromMultiArray(*embeds)}, {"input_len", MLFeatureValue::fromMultiArray(*inputLen)}}));
    if (!prefill) {
        return std::unexpected(prefill.error());
    }
    const auto prefillLogits = namedOutput(**prefill, "logits");
    const auto prefillAlign = namedOutput(**prefill, "align_attn");
    auto kvK = namedOutput(**prefill, "kv_k");
    auto kvV = namedOutput(**prefill, "kv_v");
    if (!prefillLogits || !prefillAlign || !kvK || !kvV) {
        return std::unexpected(ChatterboxError::processingFailed("prefill outputs missing"));
    }
    result.prefillSeconds = secondsSince(prefillStart);
    embeds->reset();

    auto state = models.decode->makeState();
    if (!state) {
        return std::unexpected(state.error());
    }
    if (auto seeded = ChatterboxMLSupport::seedState(**state, *kvK, *kvV, C::layerCount, kvElements); !seeded) {
        return std::unexpected(seeded.error());
    }

    SplitMix64 rng(seed);
    ChatterboxAlignmentAnalyzer analyzer(c, c + n, C::stopSpeechToken);
    const auto decodeStart = Clock::now();
    auto logits = logitsOf(*prefillLogits, "prefill");
    if (!logits) {
        return std::unexpected(logits.error());
    }
    std::vector<std::vector<float>> rows;
    {
        const auto a = ChatterboxMLSupport::floatBuffer(*prefillAlign);
        if (!a) {
            return std::unexpected(a.error());
        }
        if (static_cast<std::int64_t>(a->size()) < 3 * 2 * C::maxContext) {
            return std::unexpected(ChatterboxError::processingFailed("prefill output \"align_attn\" holds "
                + std::to_string(a->size()) + " values, fewer than " + std::to_string(3 * 2 * C::maxContext)));
        }
        for (std::int64_t r = 0; r < 2; ++r) {
            std::vector<float> line(static_cast<std::size_t>(length));
            for (std::int64_t i = 0; i < length; ++i) {
                const auto at = [&](std::int64_t head) { return (*a)[static_cast<std::size_t>(head * 2048 + i + 1024 * r)]; };
                line[static_cast<std::size_t>(i)] = ((0.0F + at(0)) + at(1) + at(2)) / 3.0F;
            }
            rows.push_back(std::move(line));
        }
    }
    // kv_k and kv_v now live in the state; their memory can go with the prefill's outputs.
    kvK.reset();
    kvV.reset();
    prefill->reset();

    auto stepEmbeds = MLMultiArray::make({2, 1, hidden}, MLMultiArrayDataType::float32);
    auto curLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    if (!stepEmbeds) {
        return std::unexpected(stepEmbeds.error());
    }
    if (!curLen) {
        return std::unexpected(curLen.error());
    }
    const std::int64_t maxNew = budget(length);
    std::vector<std::int64_t> generated{C::startSpeechToken};
    std::vector<std::int64_t> speech;
    const ChatterboxSampling::Settings sampling{settings.temperature, settings.repetitionPenalty, settings.minP, settings.topP};
    std::vector<float> guided(static_cast<std::size_t>(vocab));
    for (std::int64_t k = 0;; ++k) {
        for (std::int64_t i = 0; i < vocab; ++i) {
            const float conditional = (*logits)[static_cast<std::size_t>(i)];
            const float unconditional = (*logits)[static_cast<std::size_t>(vocab + i)];
            guided[static_cast<std::size_t>(i)] = conditional + settings.cfgWeight * (conditional - unconditional);
        }
        analyzer.step(guided, rows, generated.back());
        const auto token = ChatterboxSampling::sample(guided, generated, sampling, rng);
        generated.push_back(token);
        if (token == C::stopSpeechToken) {
            result.steps = k + 1;
            break;
        }
        if (token < C::speechVocabSize) {
            speech.push_back(token);
        }
        if (stopToken.stop_requested()) {
            return std::unexpected(ChatterboxError::cancelled());
        }
        const auto width = std::min({tables.speechEmb.cols, tables.speechPos.cols, hidden});
        auto* x = static_cast<float*>((*stepEmbeds)->dataPointer());
        const float* tokenRow = tableRow(tables.speechEmb, token);
        const float* positionRow = tableRow(tables.speechPos, k + 1);
        for (std::int64_t j = 0; j < width; ++j) {
            x[j] = tokenRow[j] + positionRow[j];
            x[hidden + j] = x[j];
        }
        *static_cast<std::int32_t*>((*curLen)->dataPointer()) = static_cast<std::int32_t>(length + k);
        const auto step = models.decode->prediction(
            MLDictionaryFeatureProvider(SynthesisInputs{{"inputs_embeds", MLFeatureValue::fromMultiArray(*stepEmbeds)},
                                               {"cur_len", MLFeatureValue::fromMultiArray(*curLen)}}),
            **state);
        if (!step) {
            return std::unexpected(step.error());
        }
        const auto stepLogits = namedOutput(**step, "logits");
        const auto stepAlign = namedOutput(**step, "align_attn");
        if (!stepLogits || !stepAlign) {
            return std::unexpected(ChatterboxError::processingFailed("decode outputs missing"));
        }
        logits = logitsOf(*stepLogits, "decode");
        if (!logits) {
            return std::unexpected(logits.error());
        }
        const auto a = ChatterboxMLSupport::floatBuffer(*stepAlign);
        if (!a) {
            return std::unexpected(a.error());
        }
        const std::int64_t rowLength = length + k + 1;
        if (static_cast<std::int64_t>(a->size()) < 2048 + rowLength) {
            return std::unexpected(ChatterboxError::processingFailed("decode output \"align_attn\" holds "
                + std::to_string(a->size()) + " values, fewer than " + std::to_string(2048 + rowLength)));
        }
        std::vector<float> line(static_cast<std::size_t>(rowLength));
        for (std::int64_t i = 0; i < rowLength; ++i) {
            const auto at = [&](std::int64_t offset) { return (*a)[static_cast<std::size_t>(offset + i)]; };
            line[static_cast<std::size_t>(i)] = (at(0) + at(1024) + at(2048)) / 3.0F;
        }
        rows.assign(1, std::move(line));
        if (k + 1 == maxNew) {
            result.steps = maxNew;
            break;
        }
    }
    result.decodeSeconds = secondsSince(decodeStart);
    state->reset();

    const auto g = static_cast<std::int64_t>(speech.size());
    if (g == 0) {
        return std::unexpected(ChatterboxError::processingFailed("no speech tokens generated"));
    }
    const auto p = static_cast<std::int64_t>(voice.promptTokens.size());
    if (p + g > C::flowTokenBucket) {
        return std::unexpected(ChatterboxError::generationTooLong(g, C::flowTokenBucket - p));
    }
    const ChatterboxFlowVocoder::Sizes sizes{C::flowTokenBucket, C::melFrameBucket};
    const auto flowStart = Clock::now();
    const auto mel = ChatterboxFlowVocoder::runFlow(*models.flow, voice, speech, sizes, rng);
    if (!mel) {
        return std::unexpected(mel.error());
    }
    result.flowSeconds = secondsSince(flowStart);
    const auto vocoderStart = Clock::now();
    auto samples = ChatterboxFlowVocoder::runVocoder(*models.vocoder, **mel, p, 2 * g, sizes, rng);
    if (!samples) {
        return std::unexpected(samples.error());
    }
    result.vocoderSeconds = secondsSince(vocoderStart);
    result.samples = std::move(*samples);
    result.tokenCount = g;
    return result;
}

}  // namespace vocalbrook
