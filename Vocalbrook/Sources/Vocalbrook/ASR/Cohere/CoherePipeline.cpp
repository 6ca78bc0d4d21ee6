#include "CoherePipeline.h"

#include "Vocalbrook/ASR/Shared/EngineLoading.h"
#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLFeatureProvider.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <ostream>
#include <set>
#include <sstream>

namespace vocalbrook {

namespace fs = std::filesystem;
using Language = CohereAsrConfig::Language;

namespace {

constexpr std::string_view kWordBoundary = "\xE2\x96\x81";  // U+2581

const AppLogger& logger()
{
    static const AppLogger pipelineLogger("CoherePipeline");
    return pipelineLogger;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

MLMultiArray::Pointer arrayNamed(const MLFeatureProvider& outputs, std::string_view name)
{
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

// −10000 into positions [from, to) of the last axis of a [1, 1, 1, L] mask.
void block(MLMultiArray& mask, std::int64_t from, std::int64_t to)
{
    for (std::int64_t i = from; i < to; ++i) {
        switch (mask.dataType()) {
        case MLMultiArrayDataType::float16:
            static_cast<std::uint16_t*>(mask.dataPointer())[mask.elementOffset(i)]
                = floatToHalf(CoherePipeline::blockedAttention);
            break;
        case MLMultiArrayDataType::float32:
            static_cast<float*>(mask.dataPointer())[mask.elementOffset(i)] = CoherePipeline::blockedAttention;
            break;
        default: mask.setValue(i, CoherePipeline::blockedAttention); break;
        }
    }
}

std::expected<MLMultiArray::Pointer, MLModelError> scalarInt32(std::int32_t value)
{
    auto array = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    if (array) static_cast<std::int32_t*>((*array)->dataPointer())[0] = value;
    return array;
}

std::string trimSpacesAndTabs(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int hexDigit(char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <class Variant, class Error>
Variant widen(const Error& error)
{
    return std::visit([](const auto& inner) -> Variant { return inner; }, error);
}

}  // namespace

std::string describe(const CohereError& error)
{
    return std::visit([](const auto& inner) { return inner.userMessage(); }, error);
}

std::string describe(const CohereLoadError& error)
{
    return std::visit([](const auto& inner) { return inner.userMessage(); }, error);
}

std::string_view toString(CoherePipeline::DecoderVariant variant) noexcept
{
    return variant == CoherePipeline::DecoderVariant::v2 ? "v2" : "v1";
}

std::ostream& operator<<(std::ostream& os, CoherePipeline::DecoderVariant variant)
{
    return os << toString(variant);
}

std::string_view CoherePipeline::compiledFileName(DecoderVariant variant) noexcept
{
    return variant == DecoderVariant::v2 ? ModelNames::CohereTranscribe::decoderCacheExternalV2CompiledFile
                                         : ModelNames::CohereTranscribe::decoderCacheExternalCompiledFile;
}

bool CoherePipeline::usesStaticSelfMask(DecoderVariant variant) noexcept
{
    return variant == DecoderVariant::v2;
}

CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel) : m_mel(std::move(mel)) {}

std::expected<std::unique_ptr<CoherePipeline>, CohereAsrError> CoherePipeline::create(std::shared_ptr<const CohereMelSpectrogram> mel)
{
    if (!mel) return std::unexpected(CohereAsrError::invalidInput("No mel extractor"));
    if (mel->config().nMels < CohereAsrConfig::numMelBins)
        return std::unexpected(CohereAsrError::invalidInput("The encoder reads 128 mel bands; the extractor makes "
                                                            + std::to_string(mel->config().nMels)));
    return std::unique_ptr<CoherePipeline>(new CoherePipeline(std::move(mel)));
}

// MARK: - Windows

std::vector<CoherePipeline::Window> CoherePipeline::windows(std::size_t samples)
{
    constexpr auto window = static_cast<std::size_t>(CohereAsrConfig::maxSamples);
    if (samples <= window) return {{0, samples}};
    std::vector<Window> result;
    std::size_t start = 0;
    while (true) {
        result.push_back({start, std::min(samples, start + window)});
        if (!(start + window < samples && start + hopSamples < samples)) break;
        start += hopSamples;
        // A shorter tail lies wholly inside the previous window's last five seconds.
        if (std::min(samples, start + window) - start <= overlapSamples) break;
    }
    return result;
}

std::expected<CoherePipeline::TranscriptionResult, CohereError>
CoherePipeline::transcribe(std::span<const float> audio, const LoadedModels& models, Language language, int maxNewTokens,
                           float repetitionPenalty, int noRepeatNgram, std::stop_token stopToken)
{
    const std::lock_guard guard(m_lock);
    const auto start = Clock::now();
    TranscriptionResult result;
    auto tokens = decodeWindow(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram, stopToken,
                               result.encoderSeconds, result.decoderSeconds);
    if (!tokens) return std::unexpected(tokens.error());
    result.tokenIds = std::move(*tokens);
    result.text = convertTokensToText(result.tokenIds, models.vocabulary);
    result.totalSeconds = secondsSince(start);
    return result;
}

std::expected<CoherePipeline::TranscriptionResult, CohereError>
CoherePipeline::transcribeLong(std::span<const float> audio, const LoadedModels& models, Language language,
                               int maxNewTokens, float repetitionPenalty, int noRepeatNgram, std::stop_token stopToken)
{
    const std::lock_guard guard(m_lock);
    const auto start = Clock::now();
    TranscriptionResult result;
    for (const Window& window : windows(audio.size())) {
        if (stopToken.stop_requested()) return std::unexpected(CohereAsrError::cancelled());
        // The window's own copy of its samples: its statistics cover only them.
        const std::vector<float> samples(audio.begin() + static_cast<std::ptrdiff_t>(window.start),
                                         audio.begin() + static_cast<std::ptrdiff_t>(window.end));
        auto tokens = decodeWindow(samples, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram, stopToken,
                                   result.encoderSeconds, result.decoderSeconds);
        if (!tokens) return std::unexpected(tokens.error());
        result.tokenIds = mergeTokenStreams(result.tokenIds, *tokens, 32, 4);
    }
    result.text = convertTokensToText(result.tokenIds, models.vocabulary);
    result.totalSeconds = secondsSince(start);
    return result;
}

std::expected<std::vector<std::int32_t>, CohereError>
CoherePipeline::decodeWindow(std::span<const float> audio, const LoadedModels& models, Language language, int maxNewTokens,
                             float repetitionPenalty, int noRepeatNgram, const std::stop_token& stopToken,
                             double& encoderSeconds, double& decoderSeconds) const
{
    if (maxNewTokens < 0)
        return std::unexpected(CohereAsrError::invalidInput("maxNewTokens must not be negative, not "
                                                            + std::to_string(maxNewTokens)));
    if (stopToken.stop_requested()) return std::unexpected(CohereAsrError::cancelled());
    auto features = m_mel->compute(audio);
    const auto fitted = CohereMelSpectrogram::padOrTruncate(std::move(features.mel), features.validFrames, fixedMelFrames);
    if (fitted.featureLength < 1)
        return std::unexpected(CohereAsrError::invalidInput("Audio too short to extract mel features"));
    if (stopToken.stop_requested()) return std::unexpected(CohereAsrError::cancelled());

    const auto encoderStart = Clock::now();
    auto encoded = runEncoder(fitted.mel, fitted.featureLength, *models.encoder);
    encoderSeconds += secondsSince(encoderStart);
    if (!encoded) return std::unexpected(encoded.error());

    const auto decoderStart = Clock::now();
    auto tokens = decodeCacheExternal(encoded->hidden, encoded->validFrames, language, maxNewTokens, repetitionPenalty,
                                      noRepeatNgram, *models.decoder, usesStaticSelfMask(models.decoderVariant), stopToken);
    decoderSeconds += secondsSince(decoderStart);
    return tokens;
}

// MARK: - Encoder

int CoherePipeline::encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames)
{
    const double scaled = std::ceil(static_cast<double>(featureLength) * encoderFrames / static_cast<double>(melFrames));
    return std::max(1, std::min(encoderSeqLen, static_cast<int>(scaled)));
}

std::expected<CoherePipeline::Encoded, CohereError>
CoherePipeline::runEncoder(const std::vector<std::vector<float>>& paddedMel, int featureLength, const MLModel& encoder) const
{
    constexpr int bands = CohereAsrConfig::numMelBins;
    auto features = MLMultiArray::make({1, bands, fixedMelFrames}, MLMultiArrayDataType::float32);
    if (!features) return std::unexpected(features.error());
    auto* values = static_cast<float*>((*features)->dataPointer());
    for (std::size_t r = 0; r < static_cast<std::size_t>(bands); ++r) {
        const auto& row = paddedMel[r];
        std::copy_n(row.begin(), std::min<std::size_t>(row.size(), fixedMelFrames), values + r * fixedMelFrames);
    }
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    if (!length) return std::unexpected(length.error());
    static_cast<std::int32_t*>((*length)->dataPointer())[0] = featureLength;

    auto outputs = encoder.prediction(MLDictionaryFeatureProvider({{"input_features", MLFeatureValue::fromMultiArray(*features)},
                                                                   {"feature_length", MLFeatureValue::fromMultiArray(*length)}}));
    if (!outputs) return std::unexpected(outputs.error());
    auto hidden = arrayNamed(**outputs, "hidden_states");
    if (!hidden || hidden->shape().size() < 2)
        return std::unexpected(CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'"));
    const auto sequence = static_cast<int>(hidden->shape()[1]);
    return Encoded{std::move(hidden), encoderValidFrames(featureLength, sequence, fixedMelFrames, encoderFramesPerBlock)};
}

// MARK: - Decoding loop

MLMultiArrayDataType CoherePipeline::cacheDataType(const MLModel& decoder)
{
    const MLFeatureDescription* keys = decoder.modelDescription().input("k_cache_0");
    return keys && keys->declaresDataType ? keys->dataType : MLMultiArrayDataType::float16;
}

std::expected<std::vector<std::int32_t>, CohereError>
CoherePipeline::decodeCacheExternal(const MLMultiArray::Pointer& encoderHidden, int encoderValidFrames, Language language,
                                    int maxNewTokens, float repetitionPenalty, int noRepeatNgram, const MLModel& decoder,
                                    bool useStaticSelfMask, const std::stop_token& stopToken)
{
    using namespace CohereAsrConfig;
    if (maxNewTokens < 0)
        return std::unexpected(CohereAsrError::invalidInput("maxNewTokens must not be negative, not "
                                                            + std::to_string(maxNewTokens)));
    if (!encoderHidden || encoderHidden->shape().size() < 2)
        return std::unexpected(CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'"));
    const MLMultiArrayDataType type = cacheDataType(decoder);
    const std::vector<std::int64_t> cacheShape = {1, numDecoderHeads, maxSeqLen, headDim};
    std::vector<MLMultiArray::Pointer> keys;
    std::vector<MLMultiArray::Pointer> values;
    for (int layer = 0; layer < numDecoderLayers; ++layer) {
        auto key = MLMultiArray::make(cacheShape, type);
        if (!key) return std::unexpected(key.error());
        auto value = MLMultiArray::make(cacheShape, type);
        if (!value) return std::unexpected(value.error());
        keys.push_back(std::move(*key));
        values.push_back(std::move(*value));
    }
    auto crossMask = buildCrossAttentionMask(encoderHidden->shape()[1], encoderValidFrames, type);
    if (!crossMask) return std::unexpected(crossMask.error());

    const std::vector<std::int32_t> prompt = promptSequence(language);
    const auto promptLength = static_cast<std::int64_t>(prompt.size());
    const std::int64_t budget = std::min<std::int64_t>(promptLength + maxNewTokens, maxSeqLen);
    std::vector<std::int32_t> history;
    std::vector<std::int32_t> generated;
    if (budget == 0) return generated;
    std::vector<std::string> keyNames;
    std::vector<std::string> valueNames;
    for (int layer = 0; layer < numDecoderLayers; ++layer) {
        keyNames.push_back("k_cache_" + std::to_string(layer));
        valueNames.push_back("v_cache_" + std::to_string(layer));
    }

    std::int32_t current = prompt.front();
    for (std::int64_t step = 0;; ++step) {
        if (stopToken.stop_requested()) return std::unexpected(CohereAsrError::cancelled());
        auto inputId = scalarInt32(current);
        auto position = scalarInt32(static_cast<std::int32_t>(step));
        auto selfMask = buildSelfAttentionMask(static_cast<int>(step), useStaticSelfMask, type);
        if (!inputId) return std::unexpected(inputId.error());
        if (!position) return std::unexpected(position.error());
        if (!selfMask) return std::unexpected(selfMask.error());
        std::map<std::string, MLFeatureValue, std::less<>> inputs = {
            {"input_id", MLFeatureValue::fromMultiArray(*inputId)},
            {"position_id", MLFeatureValue::fromMultiArray(*position)},
            {"encoder_hidden_states", MLFeatureValue::fromMultiArray(encoderHidden)},
            {"cross_attention_mask", MLFeatureValue::fromMultiArray(*crossMask)},
            {"attention_mask", MLFeatureValue::fromMultiArray(*selfMask)}};
        for (std::size_t layer = 0; layer < keys.size(); ++layer) {
            inputs.emplace(keyNames[layer], MLFeatureValue::fromMultiArray(keys[layer]));
            inputs.emplace(valueNames[layer], MLFeatureValue::fromMultiArray(values[layer]));
        }
        auto outputs = decoder.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
        if (!outputs) return std::unexpected(outputs.error());
        const auto logits = arrayNamed(**outputs, "logits");
        if (!logits) return std::unexpected(CohereAsrError::decodingFailed("Decoder output missing 'logits'"));

        std::vector<float> scores = copyLogitsFloat32(*logits);
        applyRepetitionPenalty(scores, history, repetitionPenalty);
        applyNoRepeatNgram(scores, history, noRepeatNgram);
        std::int64_t chosen = 0;
        float best = -std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < scores.size(); ++i) {
            if (scores[i] > best) {
                best = scores[i];
                chosen = static_cast<std::int64_t>(i);
            }
        }
        history.push_back(current);
        if (step >= promptLength - 1) {
            if (chosen == SpecialTokens::eosToken) return generated;
            generated.push_back(static_cast<std::int32_t>(chosen));
        }
        for (std::size_t layer = 0; layer < keys.size(); ++layer) {
            auto key = arrayNamed(**outputs, keyNames[layer] + "_out");
            auto value = arrayNamed(**outputs, valueNames[layer] + "_out");
            if (!key || !value)
                return std::unexpected(CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(layer)));
            keys[layer] = std::move(key);
            values[layer] = std::move(value);
        }
        if (step + 1 == budget) return generated;
        current = step + 1 < promptLength ? prompt[static_cast<std::size_t>(step + 1)] : static_cast<std::int32_t>(chosen);
    }
}

std::expected<MLMultiArray::Pointer, MLModelError>
CoherePipeline::buildCrossAttentionMask(std::int64_t encoderSeqLen, std::int64_t encoderValid, MLMultiArrayDataType dataType)
{
    auto mask = MLMultiArray::make({1, 1, 1, encoderSeqLen}, dataType);
    if (!mask) return mask;
    zeroFill(**mask);
    if (encoderValid >= encoderSeqLen) return mask;
    block(**mask, std::max<std::int64_t>(0, std::min(encoderSeqLen, encoderValid)), encoderSeqLen);
    return mask;
}

std::expected<MLMultiArray::Pointer, MLModelError> CoherePipeline::buildSelfAttentionMask(int step, bool useStatic,
                                                                                         MLMultiArrayDataType dataType)
{
    const std::int64_t length = useStatic ? CohereAsrConfig::maxSeqLen : static_cast<std::int64_t>(step) + 1;
    auto mask = MLMultiArray::make({1, 1, 1, length}, dataType);
    if (!mask) return mask;
    zeroFill(**mask);
    if (useStatic) block(**mask, std::min<std::int64_t>(static_cast<std::int64_t>(step) + 1, length), length);
    return mask;
}

void CoherePipeline::zeroFill(MLMultiArray& array) noexcept
{
    const bool dense = array.isContiguous() && !array.hasNegativeStrides();
    if (dense && array.dataType() != MLMultiArrayDataType::float64) {
        std::memset(array.dataPointer(), 0, static_cast<std::size_t>(array.count()) * array.elementSize());
        return;
    }
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, 0.0);
}

std::vector<float> CoherePipeline::copyLogitsFloat32(const MLMultiArray& array)
{
    std::vector<float> scores(static_cast<std::size_t>(array.count()));
    const bool dense = array.isContiguous() && !array.hasNegativeStrides();
    if (dense && array.dataType() == MLMultiArrayDataType::float32) {
        std::copy_n(static_cast<const float*>(array.dataPointer()), scores.size(), scores.begin());
    } else if (dense && array.dataType() == MLMultiArrayDataType::float16) {
        const auto* halves = static_cast<const std::uint16_t*>(array.dataPointer());
        for (std::size_t i = 0; i < scores.size(); ++i) scores[i] = halfToFloat(halves[i]);
    } else {
        for (std::size_t i = 0; i < scores.size(); ++i) scores[i] = static_cast<float>(array[static_cast<std::int64_t>(i)]);
    }
    return scores;
}

void CoherePipeline::applyRepetitionPenalty(std::vector<float>& scores, std::span<const std::int32_t> history, float penalty)
{
    if (penalty == 1.0f || history.empty()) return;
    const std::set<std::int32_t> seen(history.begin(), history.end());
    for (const std::int32_t id : seen) {
        if (id < 0 || static_cast<std::size_t>(id) >= scores.size()) continue;
        float& score = scores[static_cast<std::size_t>(id)];
        score = score >= 0.0f ? score / penalty : score * penalty;
    }
}

void CoherePipeline::applyNoRepeatNgram(std::vector<float>& scores, std::span<const std::int32_t> history, int n)
{
    const auto length = static_cast<std::int64_t>(history.size());
    if (n < 1 || length < n - 1) return;
    std::set<std::int32_t> banned;
    if (n == 1) {
        banned.insert(history.begin(), history.end());
    } else {
        const auto key = history.subspan(static_cast<std::size_t>(length - (n - 1)));
        for (std::int64_t i = 0; i + n - 1 < length; ++i) {
            if (std::equal(key.begin(), key.end(), history.begin() + i))
                banned.insert(history[static_cast<std::size_t>(i + n - 1)]);
        }
    }
    for (const std::int32_t id : banned)
        if (id >= 0 && static_cast<std::size_t>(id) < scores.size()) scores[static_cast<std::size_t>(id)] = bannedScore;
}

// MARK: - Text

std::optional<std::uint8_t> CoherePipeline::parseByteFallback(std::string_view token)
{
    if (token.size() != 6 || !token.starts_with("<0x") || !token.ends_with(">")) return std::nullopt;
    const char first = token[3];
    const char second = token[4];
    const int low = hexDigit(second);
    if (low < 0) return std::nullopt;
    if (first == '+') return static_cast<std::uint8_t>(low);
    if (first == '-') return low == 0 ? std::optional<std::uint8_t>(0) : std::nullopt;
    const int high = hexDigit(first);
    if (high < 0) return std::nullopt;
    return static_cast<std::uint8_t>(high * 16 + low);
}

std::string CoherePipeline::convertTokensToText(std::span<const std::int32_t> ids, const std::map<int, std::string>& vocabulary)
{
    if (ids.empty()) return {};
    std::string text;
    std::string bytes;
    const auto flush = [&] {
        if (bytes.empty()) return;
        // Invalid sequences become U+FFFD.
        icu::UnicodeString::fromUTF8(bytes).toUTF8String(text);
        bytes.clear();
    };
    for (const std::int32_t id : ids) {
        if (id < CohereAsrConfig::SpecialTokens::pnc) continue;
        const auto found = vocabulary.find(id);
        if (found == vocabulary.end() || found->second.empty()) continue;
        const std::string& piece = found->second;
        if (piece.starts_with("<|")) continue;
        if (const auto byte = parseByteFallback(piece)) {
            bytes.push_back(static_cast<char>(*byte));
            continue;
        }
        flush();
        text += piece;
    }
    flush();
    for (auto at = text.find(kWordBoundary); at != std::string::npos; at = text.find(kWordBoundary, at + 1))
        text.replace(at, kWordBoundary.size(), " ");
    return trimSpacesAndTabs(text);
}

// MARK: - Loading

std::expected<std::map<int, std::string>, CohereLoadError> CoherePipeline::loadVocabulary(const fs::path& vocabDir)
{
    const fs::path file = vocabDir / "vocab.json";
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::unexpected(DownloadError::fileSystemError("read", file.string(), ENOENT));
    std::ostringstream contents;
    contents << stream.rdbuf();
    const std::string text = contents.str();
    nlohmann::json document;
    try {
        document = vocalbrook::parseJsonOrThrow(text);
    } catch (const nlohmann::json::parse_error& failure) {
        return std::unexpected(ASRError::processingFailed(std::string("vocab.json is not JSON: ") + failure.what()));
    }
    const bool allStrings = document.is_object()
                            && std::all_of(document.begin(), document.end(), [](const auto& value) { return value.is_string(); });
    if (!allStrings) return std::unexpected(CohereAsrError::modelNotFound("Invalid vocab.json format"));
    auto vocabulary = parseIdVocabulary(text);
    if (!vocabulary) return std::unexpected(CohereAsrError::modelNotFound("Invalid vocab.json format"));
    logger().info("Loaded vocabulary with " + std::to_string(vocabulary->size()) + " tokens");
    return std::move(*vocabulary);
}

std::expected<CoherePipeline::LoadedModels, CohereLoadError>
CoherePipeline::loadModels(const fs::path& encoderDir, const fs::path& decoderDir, const fs::path& vocabDir,
                           DecoderVariant decoderVariant, MLComputeUnits computeUnits)
{
    namespace Names = ModelNames::CohereTranscribe;
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const fs::path encoderPath = encoderDir / Names::encoderCompiledFile;
    const fs::path decoderPath = decoderDir / compiledFileName(decoderVariant);
    const std::string decoderStem = decoderPath.stem().string();
    std::error_code ignored;
    if (!fs::exists(decoderPath, ignored) && !fs::exists(decoderDir / (decoderStem + ".mlpackage"), ignored))
        return std::unexpected(CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() + " (variant: "
                                                             + std::string(toString(decoderVariant)) + ")."));

    logger().info("Loading encoder from " + encoderPath.string());
    auto encoder = loadCompiledModel(encoderDir, Names::encoder, configuration, "Cohere");
    if (!encoder) return std::unexpected(widen<CohereLoadError>(encoder.error()));
    logger().info("Loading decoder from " + decoderPath.string());
    auto decoder = loadCompiledModel(decoderDir, decoderStem, configuration, "Cohere");
    if (!decoder) return std::unexpected(widen<CohereLoadError>(decoder.error()));
    if (!(*decoder)->modelDescription().input("k_cache_0"))
        return std::unexpected(CohereAsrError::decodingFailed("Decoder at " + decoderPath.string()
                                                              + " is not cache-external (missing k_cache_0)."));
    auto vocabulary = loadVocabulary(vocabDir);
    if (!vocabulary) return std::unexpected(vocabulary.error());
    return LoadedModels{std::move(*encoder), std::move(*decoder), std::move(*vocabulary), decoderVariant};
}

}  // namespace vocalbrook
