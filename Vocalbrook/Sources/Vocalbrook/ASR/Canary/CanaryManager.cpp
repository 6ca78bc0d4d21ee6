#include "CanaryManager.h"

#include "Vocalbrook/Shared/AudioConverter.h"
#include "Vocalbrook/Shared/MLFeatureProvider.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace vocalbrook {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWordBoundary = "\xE2\x96\x81";  // U+2581

// An element of the array as float32 by its flat storage index: float16 widened, float32 as
// stored, other types through the array's number interface.
float elementAt(const MLMultiArray& array, std::int64_t offset)
{
    switch (array.dataType()) {
    case MLMultiArrayDataType::float32: return static_cast<const float*>(array.dataPointer())[offset];
    case MLMultiArrayDataType::float16:
        return static_cast<float>(std::bit_cast<_Float16>(static_cast<const std::uint16_t*>(array.dataPointer())[offset]));
    default: return static_cast<float>(array[offset]);
    }
}

// Element [0, a, b] of a rank-3 (or higher) output through its strides.
float element3(const MLMultiArray& array, std::int64_t a, std::int64_t b)
{
    const std::int64_t offset = a * array.strides()[1] + b * array.strides()[2];
    if (array.dataType() == MLMultiArrayDataType::float32 || array.dataType() == MLMultiArrayDataType::float16)
        return elementAt(array, offset);
    return static_cast<float>(array[a * array.shape()[2] + b]);
}

std::string trimSpacesAndTabs(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::expected<MLMultiArray::Pointer, ASRError> newArray(std::vector<std::int64_t> shape, MLMultiArrayDataType type)
{
    auto array = MLMultiArray::make(std::move(shape), type);
    if (!array) return std::unexpected(ASRError::modelFailed(array.error().userMessage()));
    return *array;
}

std::expected<std::shared_ptr<MLFeatureProvider>, ASRError> predict(const MLModel& model,
                                                                    std::map<std::string, MLFeatureValue, std::less<>> inputs)
{
    auto outputs = model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
    if (!outputs) return std::unexpected(ASRError::modelFailed(outputs.error().userMessage()));
    return *outputs;
}

MLMultiArray::Pointer arrayNamed(const MLFeatureProvider& outputs, std::string_view name)
{
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

}  // namespace

CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : m_models(std::move(models)), m_prompt(std::move(prompt))
{
}

std::expected<std::unique_ptr<CanaryManager>, CanaryLoadError>
CanaryManager::load(CanaryPrecision precision, ProgressHandler progressHandler, std::optional<fs::path> modelsRoot,
                    std::stop_token stopToken)
{
    auto models = CanaryModels::downloadAndLoad(precision, std::move(progressHandler), std::move(modelsRoot),
                                                std::move(stopToken));
    if (!models) return std::unexpected(models.error());
    return std::make_unique<CanaryManager>(
        std::move(*models),
        std::vector<std::int32_t>(CanaryConfig::promptEnTranscribePnc.begin(), CanaryConfig::promptEnTranscribePnc.end()));
}

std::expected<std::string, ASRError> CanaryManager::transcribe(const fs::path& audioFile, std::stop_token stopToken)
{
    const AudioConverter converter(static_cast<double>(CanaryConfig::sampleRate));
    auto samples = converter.resampleAudioFile(audioFile);
    if (!samples) return std::unexpected(ASRError::audioFailed(samples.error().userMessage()));
    return transcribe(*samples, std::move(stopToken));
}

std::vector<std::size_t> CanaryManager::windowStarts(std::size_t samples)
{
    std::vector<std::size_t> starts{0};
    constexpr auto window = static_cast<std::size_t>(CanaryConfig::maxSamples);
    constexpr auto step = window - static_cast<std::size_t>(CanaryConfig::chunkOverlapSamples);
    while (starts.back() + window < samples) starts.push_back(starts.back() + step);
    return starts;
}

std::expected<std::string, ASRError> CanaryManager::transcribe(std::span<const float> audio, std::stop_token stopToken)
{
    const std::lock_guard guard(m_lock);
    std::vector<std::int32_t> tokens;
    for (const std::size_t start : windowStarts(audio.size())) {
        if (stopToken.stop_requested()) return std::unexpected(ASRError::cancelled());
        const std::size_t length = std::min<std::size_t>(audio.size() - start, CanaryConfig::maxSamples);
        auto window = transcribeWindow(audio.subspan(start, length), stopToken);
        if (!window) return std::unexpected(window.error());
        tokens = mergeTokenStreams(tokens, *window, 32, 4);
    }
    return detokenize(tokens, *m_models.tokenizer);
}

std::expected<std::vector<std::int32_t>, ASRError> CanaryManager::transcribeWindow(std::span<const float> audio,
                                                                                   const std::stop_token& stopToken) const
{
    constexpr int hidden = CanaryConfig::encoderHidden;
    constexpr int frames = CanaryConfig::encoderFrames;
    // Preprocessor on a full window of samples, the true count beside it.
    auto signal = newArray({1, CanaryConfig::maxSamples}, MLMultiArrayDataType::float32);
    auto length = newArray({1}, MLMultiArrayDataType::int32);
    if (!signal || !length) return std::unexpected(ASRError::modelFailed("no memory for the preprocessor's inputs"));
    std::copy(audio.begin(), audio.end(), static_cast<float*>((*signal)->dataPointer()));
    (*length)->setValue(0, static_cast<double>(audio.size()));
    auto preprocessed = predict(*m_models.preprocessor, {{"audio_signal", MLFeatureValue::fromMultiArray(*signal)},
                                                         {"audio_length", MLFeatureValue::fromMultiArray(*length)}});
    if (!preprocessed) return std::unexpected(preprocessed.error());
    const auto processed = arrayNamed(**preprocessed, "processed");
    const auto processedLength = arrayNamed(**preprocessed, "processed_length");
    if (!processed || !processedLength || processedLength->count() < 1)
        return std::unexpected(ASRError::processingFailed("Canary preprocessor produced no `processed`"));

    // Encoder.
    auto featuresLength = newArray({1}, MLMultiArrayDataType::int32);
    if (!featuresLength) return std::unexpected(featuresLength.error());
    (*featuresLength)->setValue(0, std::trunc((*processedLength)[0]));
    auto encoded = predict(*m_models.encoder, {{"features", MLFeatureValue::fromMultiArray(processed)},
                                               {"features_length", MLFeatureValue::fromMultiArray(*featuresLength)}});
    if (!encoded) return std::unexpected(encoded.error());
    const auto encoder = arrayNamed(**encoded, "encoder");
    if (!encoder) return std::unexpected(ASRError::processingFailed("Canary encoder produced no `encoder`"));
    if (encoder->shape().size() < 3 || encoder->shape()[1] < hidden)
        return std::unexpected(ASRError::processingFailed("Canary encoder `encoder` has shape " + shapeText(encoder->shape())
                                                          + ", not [1, 1024, frames]"));
    const auto encoderLength = arrayNamed(**encoded, "encoder_length");
    const auto validFrames = encoderLength && encoderLength->count() > 0
                                 ? static_cast<std::int64_t>((*encoderLength)[0])
                                 : static_cast<std::int64_t>(frames);

    // Decoder context: frame-major embeddings of the first 188 frames (zeros past a shorter
    // output) and the mask of the valid ones.
    auto embeddings = newArray({1, frames, hidden}, MLMultiArrayDataType::float32);
    auto encoderMask = newArray({1, frames}, MLMultiArrayDataType::float32);
    if (!embeddings || !encoderMask) return std::unexpected(ASRError::modelFailed("no memory for the decoder's context"));
    auto* embedded = static_cast<float*>((*embeddings)->dataPointer());
    const std::int64_t available = std::min<std::int64_t>(frames, encoder->shape()[2]);
    for (std::int64_t t = 0; t < available; ++t)
        for (std::int64_t h = 0; h < hidden; ++h) embedded[t * hidden + h] = element3(*encoder, h, t);
    const std::int64_t masked = std::clamp<std::int64_t>(validFrames, 1, frames);
    auto* mask = static_cast<float*>((*encoderMask)->dataPointer());
    for (std::int64_t t = 0; t < frames; ++t) mask[t] = t < masked ? 1.0f : 0.0f;

    // Greedy decoding over the decoder's whole sequence at every step.
    std::int64_t capacity = CanaryConfig::maxDecoderSteps;
    if (const auto* ids = m_models.decoder->modelDescription().input("input_ids"); ids && !ids->shape.empty()
                                                                                    && ids->shape.back() > 0)
        capacity = ids->shape.back();
    auto inputIds = newArray({1, capacity}, MLMultiArrayDataType::int32);
    auto decoderMask = newArray({1, capacity}, MLMultiArrayDataType::float32);
    auto hiddenVector = newArray({1, hidden}, MLMultiArrayDataType::float32);
    if (!inputIds || !decoderMask || !hiddenVector) return std::unexpected(ASRError::modelFailed("no memory for the decoder"));
    std::int64_t position = 0;
    for (; position < std::min<std::int64_t>(capacity, static_cast<std::int64_t>(m_prompt.size())); ++position) {
        (*inputIds)->setValue(position, m_prompt[static_cast<std::size_t>(position)]);
        (*decoderMask)->setValue(position, 1.0);
    }
    std::vector<std::int32_t> tokens;
    while (position < capacity) {
        if (stopToken.stop_requested()) return std::unexpected(ASRError::cancelled());
        auto decoded = predict(*m_models.decoder, {{"input_ids", MLFeatureValue::fromMultiArray(*inputIds)},
                                                   {"decoder_mask", MLFeatureValue::fromMultiArray(*decoderMask)},
                                                   {"encoder_embeddings", MLFeatureValue::fromMultiArray(*embeddings)},
                                                   {"encoder_mask", MLFeatureValue::fromMultiArray(*encoderMask)}});
        if (!decoded) return std::unexpected(decoded.error());
        const auto decoder = arrayNamed(**decoded, "decoder");
        if (!decoder) return std::unexpected(ASRError::processingFailed("Canary decoder produced no `decoder`"));
        if (decoder->shape().size() < 3 || decoder->shape()[1] < position || decoder->shape()[2] < hidden)
            return std::unexpected(ASRError::processingFailed("Canary decoder `decoder` has shape "
                                                              + shapeText(decoder->shape()) + ", not [1, positions, 1024]"));
        auto* last = static_cast<float*>((*hiddenVector)->dataPointer());
        for (std::int64_t i = 0; i < hidden; ++i) last[i] = element3(*decoder, position - 1, i);
        auto projected = predict(*m_models.projection, {{"hidden", MLFeatureValue::fromMultiArray(*hiddenVector)}});
        if (!projected) return std::unexpected(projected.error());
        const auto logits = arrayNamed(**projected, "logits");
        if (!logits) return std::unexpected(ASRError::processingFailed("Canary projection produced no `logits`"));
        const std::int64_t token = argmax(*logits);
        if (token > std::numeric_limits<std::int32_t>::max())
            return std::unexpected(ASRError::processingFailed("Canary projection gave token " + std::to_string(token)
                                                              + ", beyond 32-bit ids"));
        if (token == CanaryConfig::eosId) break;
        tokens.push_back(static_cast<std::int32_t>(token));
        (*inputIds)->setValue(position, static_cast<double>(token));
        (*decoderMask)->setValue(position, 1.0);
        ++position;
    }
    return tokens;
}

std::int64_t CanaryManager::argmax(const MLMultiArray& array)
{
    float best = -std::numeric_limits<float>::max();
    std::int64_t bestIndex = 0;
    const bool direct = array.isContiguous()
                        && (array.dataType() == MLMultiArrayDataType::float32 || array.dataType() == MLMultiArrayDataType::float16);
    for (std::int64_t i = 0; i < array.count(); ++i) {
        const float value = direct ? elementAt(array, i) : static_cast<float>(array[i]);
        if (value > best) {
            best = value;
            bestIndex = i;
        }
    }
    return bestIndex;
}

std::string CanaryManager::detokenize(const std::vector<std::int32_t>& ids, const Tokenizer& tokenizer)
{
    std::string text;
    for (const std::int32_t id : ids) {
        if (const auto piece = tokenizer.piece(id)) text += *piece;
    }
    for (auto at = text.find(kWordBoundary); at != std::string::npos; at = text.find(kWordBoundary, at + 1))
        text.replace(at, kWordBoundary.size(), " ");
    text = trimSpacesAndTabs(text);
    UErrorCode status = U_ZERO_ERROR;
    // The matcher keeps a reference to its input.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(R"(<\|[^|]*\|>)"), input, 0, status);
    if (U_SUCCESS(status)) {
        const icu::UnicodeString stripped = matcher.replaceAll(icu::UnicodeString(), status);
        if (U_SUCCESS(status)) {
            text.clear();
            stripped.toUTF8String(text);
        }
    }
    return trimSpacesAndTabs(text);
}

}  // namespace vocalbrook
