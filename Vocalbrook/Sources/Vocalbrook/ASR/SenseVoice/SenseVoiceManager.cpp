#include "SenseVoiceManager.h"

#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h"
#include "Vocalbrook/ASR/Shared/LogitsArgmax.h"
#include "Vocalbrook/Shared/AudioConverter.h"
#include "Vocalbrook/Shared/MLFeatureProvider.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace vocalbrook {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> kLanguageTags = {"zh", "en", "yue", "ja", "ko", "nospeech"};

std::string trimSpacesAndTabs(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::expected<MLMultiArray::Pointer, ASRError> int32Scalar(std::int32_t value)
{
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    if (!array) return std::unexpected(ASRError::modelFailed(array.error().userMessage()));
    (*array)->setValue(0, value);
    return *array;
}

std::expected<MLMultiArray::Pointer, ASRError> outputNamed(const MLFeatureProvider& outputs, std::string_view name,
                                                           std::string_view stage)
{
    const auto value = outputs.featureValue(name);
    MLMultiArray::Pointer array = value ? value->multiArrayValue() : nullptr;
    if (!array)
        return std::unexpected(ASRError::processingFailed("SenseVoice " + std::string(stage) + " produced no `"
                                                          + std::string(name) + "`"));
    return array;
}

}  // namespace

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : m_models(std::move(models)), m_language(language), m_textNorm(textNorm)
{
}

std::expected<std::unique_ptr<SenseVoiceManager>, SenseVoiceLoadError>
SenseVoiceManager::load(SenseVoiceEncoderPrecision precision, ProgressHandler progressHandler,
                        std::optional<fs::path> modelsRoot, std::stop_token stopToken)
{
    auto models = SenseVoiceModels::downloadAndLoad(precision, std::move(progressHandler), std::move(modelsRoot),
                                                    std::move(stopToken));
    if (!models) return std::unexpected(models.error());
    return std::make_unique<SenseVoiceManager>(std::move(*models), SenseVoiceConfig::defaultLanguage,
                                               SenseVoiceConfig::defaultTextNorm);
}

std::expected<std::string, ASRError> SenseVoiceManager::transcribe(const fs::path& audioFile, std::stop_token stopToken)
{
    const AudioConverter converter(static_cast<double>(SenseVoiceConfig::sampleRate));
    auto samples = converter.resampleAudioFile(audioFile);
    if (!samples) return std::unexpected(ASRError::audioFailed(samples.error().userMessage()));
    return transcribe(*samples, std::move(stopToken));
}

std::expected<std::string, ASRError> SenseVoiceManager::transcribe(std::span<const float> audio, std::stop_token stopToken)
{
    auto detailed = transcribeDetailed(audio, std::move(stopToken));
    if (!detailed) return std::unexpected(detailed.error());
    return std::move(detailed->text);
}

std::expected<SenseVoiceTranscription, ASRError> SenseVoiceManager::transcribeDetailed(std::span<const float> audio,
                                                                                       std::stop_token stopToken)
{
    const std::lock_guard guard(m_lock);
    // Consecutive windows of at most 1,800 feature frames; their raw texts are joined before the
    // tags are split, so each window's tags stay in order.
    std::string rawText;
    std::size_t start = 0;
    do {
        if (stopToken.stop_requested()) return std::unexpected(ASRError::cancelled());
        const std::size_t length = std::min<std::size_t>(audio.size() - start, SenseVoiceConfig::windowSamples);
        auto features = runPreprocessor(audio.subspan(start, length));
        if (!features) return std::unexpected(features.error());
        if (stopToken.stop_requested()) return std::unexpected(ASRError::cancelled());
        auto encoded = runEncoder(**features);
        if (!encoded) return std::unexpected(encoded.error());
        auto text = decodeRaw(*encoded->logits, encoded->validPositions);
        if (!text) return std::unexpected(text.error());
        if (!rawText.empty() && !text->empty()) rawText += ' ';
        rawText += *text;
        start += length;
    } while (start < audio.size());
    return splitTags(rawText);
}

SenseVoiceTranscription SenseVoiceManager::splitTags(const std::string& rawText)
{
    SenseVoiceTranscription result;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(rawText);
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(R"(<\|([^|]*)\|>)"), input, 0, status);
    if (U_FAILURE(status)) {
        result.text = trimSpacesAndTabs(rawText);
        return result;
    }
    icu::UnicodeString stripped;
    int32_t copied = 0;
    while (matcher.find(status) && U_SUCCESS(status)) {
        const int32_t begin = matcher.start(status);
        const int32_t end = matcher.end(status);
        std::string tag;
        matcher.group(1, status).toUTF8String(tag);
        result.tags.push_back(std::move(tag));
        stripped.append(input, copied, begin - copied);
        copied = end;
    }
    stripped.append(input, copied, input.length() - copied);
    std::string text;
    stripped.toUTF8String(text);
    result.text = trimSpacesAndTabs(text);
    const auto known = std::find_if(result.tags.begin(), result.tags.end(), [](const std::string& tag) {
        return std::find(kLanguageTags.begin(), kLanguageTags.end(), tag) != kLanguageTags.end();
    });
    if (known != result.tags.end())
        result.language = *known;
    else if (!result.tags.empty())
        result.language = result.tags.front();
    return result;
}

std::vector<int> SenseVoiceManager::collapse(const std::vector<int>& ids)
{
    std::vector<int> kept;
    int previous = -1;
    for (const int id : ids) {
        if (id != SenseVoiceConfig::blankId && id != previous) kept.push_back(id);
        previous = id;
    }
    return kept;
}

std::expected<MLMultiArray::Pointer, ASRError> SenseVoiceManager::runPreprocessor(std::span<const float> audio) const
{
    auto waveform = MLMultiArray::make({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
    if (!waveform) return std::unexpected(ASRError::modelFailed(waveform.error().userMessage()));
    auto* values = static_cast<float*>((*waveform)->dataPointer());
    for (std::size_t i = 0; i < audio.size(); ++i) values[i] = audio[i] * SenseVoiceConfig::waveformScale;
    const MLDictionaryFeatureProvider input({{"waveform", MLFeatureValue::fromMultiArray(*waveform)}});
    auto output = m_models.preprocessor->prediction(input);
    if (!output) return std::unexpected(ASRError::modelFailed(output.error().userMessage()));
    auto features = outputNamed(**output, "features", "preprocessor");
    if (!features) return features;
    const auto& shape = (*features)->shape();
    if (shape.size() < 2 || (*features)->count() != shape[1] * SenseVoiceConfig::featureDim)
        return std::unexpected(ASRError::processingFailed("SenseVoice preprocessor `features` has shape "
                                                          + shapeText(shape) + ", not [1, frames, 560]"));
    return features;
}

std::expected<SenseVoiceManager::EncoderOutput, ASRError> SenseVoiceManager::runEncoder(const MLMultiArray& features) const
{
    std::int64_t frames = features.shape()[1];
    if (frames > SenseVoiceConfig::maxFrames) {
        m_logger.warning("Audio exceeds max length; truncating " + std::to_string(frames) + " → "
                         + std::to_string(SenseVoiceConfig::maxFrames) + " frames");
        frames = SenseVoiceConfig::maxFrames;
    }
    const int bucket = SenseVoiceConfig::pickBucket(frames);
    auto speech = MLMultiArray::make({1, bucket, SenseVoiceConfig::featureDim}, MLMultiArrayDataType::float32);
    if (!speech) return std::unexpected(ASRError::modelFailed(speech.error().userMessage()));
    auto* target = static_cast<float*>((*speech)->dataPointer());
    const std::int64_t values = frames * SenseVoiceConfig::featureDim;
    if (features.dataType() == MLMultiArrayDataType::float32 && features.isContiguous()) {
        std::memcpy(target, features.dataPointer(), static_cast<std::size_t>(values) * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < values; ++i) target[i] = static_cast<float>(features[i]);
    }
    auto lengths = int32Scalar(static_cast<std::int32_t>(frames));
    auto language = int32Scalar(m_language);
    auto textNorm = int32Scalar(m_textNorm);
    if (!lengths || !language || !textNorm) return std::unexpected(ASRError::modelFailed("no memory for the encoder's inputs"));
    const MLDictionaryFeatureProvider input({{"speech", MLFeatureValue::fromMultiArray(*speech)},
                                             {"speech_lengths", MLFeatureValue::fromMultiArray(*lengths)},
                                             {"language", MLFeatureValue::fromMultiArray(*language)},
                                             {"textnorm", MLFeatureValue::fromMultiArray(*textNorm)}});
    auto output = m_models.encoder->prediction(input);
    if (!output) return std::unexpected(ASRError::modelFailed(output.error().userMessage()));
    auto logits = outputNamed(**output, "ctc_logits", "encoder");
    if (!logits) return std::unexpected(logits.error());
    if ((*logits)->shape().size() != 3)
        return std::unexpected(ASRError::processingFailed("SenseVoice encoder `ctc_logits` has shape "
                                                          + shapeText((*logits)->shape()) + ", not [1, positions, vocabulary]"));
    return EncoderOutput{std::move(*logits), frames + SenseVoiceConfig::numQueryTokens};
}

std::expected<std::string, ASRError> SenseVoiceManager::decodeRaw(const MLMultiArray& logits,
                                                                  std::int64_t validPositions) const
{
    const auto positions = static_cast<int>(std::min(logits.shape()[1], validPositions));
    std::vector<int> ids;
    if (logits.dataType() == MLMultiArrayDataType::float32 || logits.dataType() == MLMultiArrayDataType::float16) {
        ids = LogitsArgmax::argmaxPerFrame(logits, positions);
    } else {
        const std::int64_t width = logits.shape()[2];
        for (int t = 0; t < positions; ++t) {
            std::int64_t best = 0;
            for (std::int64_t v = 1; v < width; ++v) {
                if (logits[t * width + v] > logits[t * width + best]) best = v;
            }
            ids.push_back(static_cast<int>(best));
        }
    }
    const std::vector<int> kept = collapse(ids);
    return decodeCtcTokenIds(kept, m_models.vocabulary);
}

}  // namespace vocalbrook
