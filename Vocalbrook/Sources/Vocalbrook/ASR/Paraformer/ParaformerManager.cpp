#include "ParaformerManager.h"

#include "Vocalbrook/ASR/Shared/LogitsArgmax.h"
#include "Vocalbrook/Shared/AudioConverter.h"
#include "Vocalbrook/Shared/MLFeatureProvider.h"

#include <algorithm>
#include <cstring>

namespace vocalbrook {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWordBoundary = "\xE2\x96\x81";  // U+2581

std::expected<MLMultiArray::Pointer, ASRError> floatArray(std::vector<std::int64_t> shape)
{
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    if (!array) return std::unexpected(ASRError::modelFailed(array.error().userMessage()));
    return *array;
}

std::expected<MLMultiArray::Pointer, ASRError> int32Scalar(std::int64_t value)
{
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    if (!array) return std::unexpected(ASRError::modelFailed(array.error().userMessage()));
    (*array)->setValue(0, static_cast<double>(value));
    return *array;
}

std::expected<MLMultiArray::Pointer, ASRError> predict(const MLModel& model,
                                                       std::map<std::string, MLFeatureValue, std::less<>> inputs,
                                                       std::string_view output, std::string_view stage)
{
    auto outputs = model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
    if (!outputs) return std::unexpected(ASRError::modelFailed(outputs.error().userMessage()));
    const auto value = (*outputs)->featureValue(output);
    MLMultiArray::Pointer array = value ? value->multiArrayValue() : nullptr;
    if (!array)
        return std::unexpected(ASRError::processingFailed("Paraformer " + std::string(stage) + " produced no `"
                                                          + std::string(output) + "`"));
    return array;
}

// `count` rows of `width` values; row i starts at i × the array's second stride. Float32 is
// copied, anything else read as float16.
std::vector<std::vector<float>> rowsOf(const MLMultiArray& array, std::int64_t count, std::int64_t width)
{
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(count), std::vector<float>(static_cast<std::size_t>(width)));
    const std::int64_t stride = array.strides().size() > 1 ? array.strides()[1] : width;
    for (std::int64_t i = 0; i < count; ++i) {
        if (array.dataType() == MLMultiArrayDataType::float32) {
            std::memcpy(rows[static_cast<std::size_t>(i)].data(), static_cast<const float*>(array.dataPointer()) + i * stride,
                        static_cast<std::size_t>(width) * sizeof(float));
        } else {
            const auto* halves = static_cast<const std::uint16_t*>(array.dataPointer()) + i * stride;
            for (std::int64_t d = 0; d < width; ++d)
                rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(d)]
                    = static_cast<float>(std::bit_cast<_Float16>(halves[d]));
        }
    }
    return rows;
}

}  // namespace

ParaformerManager::ParaformerManager(ParaformerModels models) : m_models(std::move(models)) { }

std::expected<std::unique_ptr<ParaformerManager>, ParaformerLoadError>
ParaformerManager::load(ParaformerPrecision precision, ProgressHandler progressHandler, std::optional<fs::path> modelsRoot,
                        std::stop_token stopToken)
{
    auto models = ParaformerModels::downloadAndLoad(precision, std::move(progressHandler), std::move(modelsRoot),
                                                    std::move(stopToken));
    if (!models) return std::unexpected(models.error());
    return std::make_unique<ParaformerManager>(std::move(*models));
}

std::string ParaformerManager::textOf(const std::vector<int>& ids, const std::map<int, std::string>& vocabulary)
{
    std::string text;
    for (const int id : ids) {
        if (id <= ParaformerConfig::eosId) continue;
        const auto piece = vocabulary.find(id);
        if (piece != vocabulary.end()) text += piece->second;
    }
    for (auto at = text.find(kWordBoundary); at != std::string::npos; at = text.find(kWordBoundary, at + 1))
        text.replace(at, kWordBoundary.size(), " ");
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::expected<std::string, ASRError> ParaformerManager::transcribe(const fs::path& audioFile, std::stop_token stopToken)
{
    const AudioConverter converter(static_cast<double>(ParaformerConfig::sampleRate));
    auto samples = converter.resampleAudioFile(audioFile);
    if (!samples) return std::unexpected(ASRError::audioFailed(samples.error().userMessage()));
    return transcribe(*samples, std::move(stopToken));
}

std::expected<std::vector<ParaformerTimedSegment>, ASRError>
ParaformerManager::transcribeWithTimestamps(const fs::path& audioFile, std::stop_token stopToken)
{
    const AudioConverter converter(static_cast<double>(ParaformerConfig::sampleRate));
    auto samples = converter.resampleAudioFile(audioFile);
    if (!samples) return std::unexpected(ASRError::audioFailed(samples.error().userMessage()));
    return transcribeWithTimestamps(*samples, std::move(stopToken));
}

std::expected<std::string, ASRError> ParaformerManager::transcribe(std::span<const float> audio, std::stop_token stopToken)
{
    const std::lock_guard guard(m_lock);
    // Consecutive windows of 512 feature frames, so nothing past the first is dropped.
    std::string text;
    std::size_t start = 0;
    do {
        if (stopToken.stop_requested()) return std::unexpected(ASRError::cancelled());
        const std::size_t length = std::min<std::size_t>(audio.size() - start, ParaformerConfig::windowSamples);
        auto window = recogniseWindow(audio.subspan(start, length));
        if (!window) return std::unexpected(window.error());
        const std::string part = textOf(window->ids, m_models.vocabulary);
        if (!text.empty() && !part.empty()) text += ' ';
        text += part;
        start += length;
    } while (start < audio.size());
    return text;
}

std::expected<std::vector<ParaformerTimedSegment>, ASRError>
ParaformerManager::transcribeWithTimestamps(std::span<const float> audio, std::stop_token stopToken)
{
    const std::lock_guard guard(m_lock);
    std::vector<ParaformerTimedSegment> segments;
    std::size_t start = 0;
    do {
        if (stopToken.stop_requested()) return std::unexpected(ASRError::cancelled());
        const std::size_t length = std::min<std::size_t>(audio.size() - start, ParaformerConfig::windowSamples);
        const auto samples = audio.subspan(start, length);
        auto window = recogniseWindow(samples);
        if (!window) return std::unexpected(window.error());
        std::vector<std::string> tokens;
        for (const int id : window->ids) {
            if (id <= ParaformerConfig::eosId) continue;
            const auto piece = m_models.vocabulary.find(id);
            if (piece != m_models.vocabulary.end() && !piece->second.empty()) tokens.push_back(piece->second);
        }
        // Each window's times count from its own start.
        const double offset = static_cast<double>(start) / ParaformerConfig::sampleRate;
        for (auto& segment : ParaformerCif::timeTokens(tokens, window->alphas, samples)) {
            segment.startTime += offset;
            segment.endTime += offset;
            segments.push_back(std::move(segment));
        }
        start += length;
    } while (start < audio.size());
    return segments;
}

std::expected<ParaformerManager::Window, ASRError> ParaformerManager::recogniseWindow(std::span<const float> audio) const
{
    // Preprocessor.
    auto waveform = floatArray({1, static_cast<std::int64_t>(audio.size())});
    if (!waveform) return std::unexpected(waveform.error());
    auto* samples = static_cast<float*>((*waveform)->dataPointer());
    for (std::size_t i = 0; i < audio.size(); ++i) samples[i] = audio[i] * ParaformerConfig::waveformScale;
    auto features = predict(*m_models.preprocessor, {{"waveform", MLFeatureValue::fromMultiArray(*waveform)}}, "features",
                            "preprocessor");
    if (!features) return std::unexpected(features.error());
    const auto& shape = (*features)->shape();
    if (shape.size() < 2 || (*features)->count() != shape[1] * ParaformerConfig::featureDim)
        return std::unexpected(ASRError::processingFailed("Paraformer preprocessor `features` has shape " + shapeText(shape)
                                                          + ", not [1, frames, 560]"));
    std::int64_t frames = shape[1];
    if (frames > ParaformerConfig::decoderEncFrames) {
        m_logger.warning("audio too long (" + std::to_string(frames) + " frames); truncating to "
                         + std::to_string(ParaformerConfig::decoderEncFrames));
        frames = ParaformerConfig::decoderEncFrames;
    }

    // Encoder on a bucket of frames.
    const int bucket = ParaformerConfig::pickEncoderBucket(frames);
    auto speech = floatArray({1, bucket, ParaformerConfig::featureDim});
    if (!speech) return std::unexpected(speech.error());
    auto* target = static_cast<float*>((*speech)->dataPointer());
    const std::int64_t values = frames * ParaformerConfig::featureDim;
    if ((*features)->dataType() == MLMultiArrayDataType::float32 && (*features)->isContiguous())
        std::memcpy(target, (*features)->dataPointer(), static_cast<std::size_t>(values) * sizeof(float));
    else
        for (std::int64_t i = 0; i < values; ++i) target[i] = static_cast<float>((**features)[i]);
    auto lengths = int32Scalar(frames);
    if (!lengths) return std::unexpected(lengths.error());
    auto encoded = predict(*m_models.encoder,
                           {{"speech", MLFeatureValue::fromMultiArray(*speech)},
                            {"speech_lengths", MLFeatureValue::fromMultiArray(*lengths)}},
                           "enc_out", "encoder");
    if (!encoded) return std::unexpected(encoded.error());
    const auto& encodedShape = (*encoded)->shape();
    if (encodedShape.size() != 3 || encodedShape[1] < frames || encodedShape[2] < ParaformerConfig::encoderDim)
        return std::unexpected(ASRError::processingFailed("Paraformer encoder `enc_out` has shape "
                                                          + shapeText(encodedShape) + ", not [1, frames, 512]"));

    // Firing weights.
    auto alphaArray = predict(*m_models.cifAlphas, {{"enc_out", MLFeatureValue::fromMultiArray(*encoded)}}, "alphas",
                              "CifAlphas");
    if (!alphaArray) return std::unexpected(alphaArray.error());
    if ((*alphaArray)->shape().size() != 2 || (*alphaArray)->shape()[1] < frames)
        return std::unexpected(ASRError::processingFailed("Paraformer CifAlphas `alphas` has shape "
                                                          + shapeText((*alphaArray)->shape()) + ", not [1, frames]"));
    Window window;
    window.alphas.resize(static_cast<std::size_t>(frames));
    for (std::int64_t j = 0; j < frames; ++j) window.alphas[static_cast<std::size_t>(j)] = static_cast<float>((**alphaArray)[j]);

    const auto rows = rowsOf(**encoded, frames, ParaformerConfig::encoderDim);
    auto fired = ParaformerCif::integrateAndFireWithFireFrames(rows, window.alphas);
    const auto tokens = std::min<std::int64_t>(static_cast<std::int64_t>(fired.embeds.size()), ParaformerConfig::decoderMaxTokens);
    if (tokens == 0) return window;

    // One decoder pass over every fired token.
    auto enc = floatArray({1, ParaformerConfig::decoderEncFrames, ParaformerConfig::encoderDim});
    auto ac = floatArray({1, ParaformerConfig::decoderMaxTokens, ParaformerConfig::encoderDim});
    auto elen = int32Scalar(frames);
    auto tn = int32Scalar(tokens);
    if (!enc || !ac || !elen || !tn) return std::unexpected(ASRError::modelFailed("no memory for the decoder's inputs"));
    auto* encValues = static_cast<float*>((*enc)->dataPointer());
    for (std::int64_t i = 0; i < frames; ++i)
        std::copy_n(rows[static_cast<std::size_t>(i)].begin(), ParaformerConfig::encoderDim, encValues + i * ParaformerConfig::encoderDim);
    auto* acValues = static_cast<float*>((*ac)->dataPointer());
    for (std::int64_t i = 0; i < tokens; ++i)
        std::copy_n(fired.embeds[static_cast<std::size_t>(i)].begin(), ParaformerConfig::encoderDim,
                    acValues + i * ParaformerConfig::encoderDim);
    auto logits = predict(*m_models.decoder,
                          {{"enc", MLFeatureValue::fromMultiArray(*enc)},
                           {"ac", MLFeatureValue::fromMultiArray(*ac)},
                           {"elen", MLFeatureValue::fromMultiArray(*elen)},
                           {"tn", MLFeatureValue::fromMultiArray(*tn)}},
                          "logits", "decoder");
    if (!logits) return std::unexpected(logits.error());
    if ((*logits)->shape().size() != 3 || (*logits)->shape()[1] < tokens)
        return std::unexpected(ASRError::processingFailed("Paraformer decoder `logits` has shape "
                                                          + shapeText((*logits)->shape()) + ", not [1, tokens, vocabulary]"));
    window.ids = LogitsArgmax::argmaxPerFrame(**logits, static_cast<int>(tokens));
    return window;
}

}  // namespace vocalbrook
