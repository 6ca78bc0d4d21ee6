#include "CtcKeywordSpotter.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

namespace vocalbrook {

namespace {

ASRError spotterModelError(const MLModelError& error)
{
    return ASRError::processingFailed(error.userMessage());
}

std::string ctcShapeText(const std::vector<std::int64_t>& shape)
{
    std::ostringstream out;
    out << '[';
    for (std::size_t i = 0; i < shape.size(); ++i) out << (i ? ", " : "") << shape[i];
    out << ']';
    return out.str();
}

MLMultiArray::Pointer namedOutput(const MLFeatureProvider& provider, std::string_view name)
{
    const auto value = provider.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

std::expected<MLMultiArray::Pointer, MLModelError> spotterInt32Scalar(std::int64_t value)
{
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    if (array) (*array)->setValue(0, static_cast<double>(value));
    return array;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> CtcKeywordSpotter::chunkRanges(std::size_t sampleCount)
{
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    const std::size_t window = maxModelSamples;
    const std::size_t stride = maxModelSamples - chunkOverlapSamples;
    for (std::size_t start = 0; start < sampleCount; start += stride) {
        chunks.emplace_back(start, std::min(start + window, sampleCount));
        if (start + window >= sampleCount) break;
    }
    return chunks;
}

float CtcKeywordSpotter::averageLogProbs(float a, float b)
{
    const float m = std::max(a, b);
    if (m == -std::numeric_limits<float>::infinity()) return m;
    return m + std::log(std::exp(a - m) + std::exp(b - m)) - 0.6931472f;
}

std::expected<CtcKeywordSpotter::SpotKeywordsResult, ASRError>
CtcKeywordSpotter::spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                            const CustomVocabularyContext& customVocabulary,
                                            std::optional<float> minScore, std::stop_token stopToken) const
{
    if (audioSamples.empty()) return SpotKeywordsResult{};
    auto computed = computeLogProbs(audioSamples, stopToken);
    if (!computed) return std::unexpected(computed.error());
    if (computed->logProbs.empty()) return SpotKeywordsResult{};
    return spotKeywordsFromLogProbs(computed->logProbs, computed->frameDuration, customVocabulary, minScore);
}

std::expected<CtcKeywordSpotter::CtcLogProbResult, ASRError>
CtcKeywordSpotter::computeLogProbs(std::span<const float> audioSamples, std::stop_token stopToken) const
{
    if (audioSamples.size() > static_cast<std::size_t>(maxModelSamples)) {
        return computeLogProbsChunked(audioSamples, stopToken);
    }
    return computeWithStagedModels(audioSamples);
}

std::expected<CtcKeywordSpotter::CtcLogProbResult, ASRError>
CtcKeywordSpotter::computeWithStagedModels(std::span<const float> audioSamples) const
{
    if (!m_models.melSpectrogram || !m_models.encoder) {
        return std::unexpected(ASRError::processingFailed("CTC models are not loaded"));
    }
    const std::size_t n = std::min(audioSamples.size(), static_cast<std::size_t>(maxModelSamples));

    // The "audio" input: the declared element type and rank decide the array.
    MLMultiArrayDataType audioType = MLMultiArrayDataType::float32;
    std::vector<std::int64_t> audioShape{maxModelSamples};
    if (const MLFeatureDescription* declared = m_models.melSpectrogram->modelDescription().input("audio")) {
        if (declared->dataType == MLMultiArrayDataType::float16) audioType = MLMultiArrayDataType::float16;
        if (declared->shape.size() == 2) audioShape = {1, maxModelSamples};
    }
    auto audio = MLMultiArray::make(audioShape, audioType);
    if (!audio) return std::unexpected(spotterModelError(audio.error()));
    for (std::size_t i = 0; i < n; ++i) (*audio)->setValue(static_cast<std::int64_t>(i), audioSamples[i]);
    auto audioLength = spotterInt32Scalar(static_cast<std::int64_t>(n));
    if (!audioLength) return std::unexpected(spotterModelError(audioLength.error()));

    const MLDictionaryFeatureProvider melInput({{"audio", MLFeatureValue::fromMultiArray(*audio)},
                                                {"audio_length", MLFeatureValue::fromMultiArray(*audioLength)}});
    auto melOutput = m_models.melSpectrogram->prediction(melInput);
    if (!melOutput) return std::unexpected(spotterModelError(melOutput.error()));
    const MLMultiArray::Pointer features = namedOutput(**melOutput, "melspectrogram_features");
    if (!features) {
        return std::unexpected(ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model"));
    }

    std::optional<std::int64_t> featureLength;
    const auto& featureShape = features->shape();
    if (featureShape.size() == 4) {
        featureLength = featureShape[2];
    } else if (const MLMultiArray::Pointer melLength = namedOutput(**melOutput, "mel_length"); melLength && melLength->count() > 0) {
        featureLength = static_cast<std::int64_t>((*melLength)[0]);
    } else if (!featureShape.empty()) {
        featureLength = featureShape.back();
    }
    if (!featureLength && !featureShape.empty()) featureLength = featureShape.back();
    if (!featureLength || *featureLength < 1) {
        return std::unexpected(ASRError::processingFailed("Invalid mel_length for CTC encoder input"));
    }

    auto melLengthInput = spotterInt32Scalar(*featureLength);
    if (!melLengthInput) return std::unexpected(spotterModelError(melLengthInput.error()));
    std::map<std::string, MLFeatureValue, std::less<>> encoderFeatures{
        {"melspectrogram_features", MLFeatureValue::fromMultiArray(features)},
        {"mel_length", MLFeatureValue::fromMultiArray(*melLengthInput)}};
    if (auto one = MLMultiArray::make({1, 1, 1, 1}, MLMultiArrayDataType::float16)) {
        (*one)->setValue(0, 1.0);
        encoderFeatures.emplace("input_1", MLFeatureValue::fromMultiArray(*one));
    }
    auto encoderOutput = m_models.encoder->prediction(MLDictionaryFeatureProvider(std::move(encoderFeatures)));
    if (!encoderOutput) return std::unexpected(spotterModelError(encoderOutput.error()));
    MLMultiArray::Pointer ctc = namedOutput(**encoderOutput, "ctc_head_raw_output");
    if (!ctc) ctc = namedOutput(**encoderOutput, "ctc_head_output");
    if (!ctc) {
        return std::unexpected(ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)"));
    }

    const auto& shape = ctc->shape();
    if (shape.size() != 3 && shape.size() != 4) {
        return std::unexpected(ASRError::processingFailed("Unexpected CTC output rank: " + ctcShapeText(shape)));
    }
    const bool rank3 = shape.size() == 3;
    const std::int64_t frames = rank3 ? shape[1] : shape[3];
    const std::int64_t vocabularySize = rank3 ? shape[2] : shape[1];
    CtcLogProbs raw;
    if (frames >= 1 && vocabularySize >= 1) {
        raw.reserve(static_cast<std::size_t>(frames));
        for (std::int64_t t = 0; t < frames; ++t) {
            std::vector<float> frame(static_cast<std::size_t>(vocabularySize));
            for (std::int64_t v = 0; v < vocabularySize; ++v) {
                const std::int64_t linear = rank3 ? t * vocabularySize + v : v * frames + t;
                frame[static_cast<std::size_t>(v)] = static_cast<float>((*ctc)[linear]);
            }
            raw.push_back(std::move(frame));
        }
    }
    CtcLogProbs logProbs = applyLogSoftmax(raw, m_blankId, temperature, blankBias);

    // Frames that fall on the unwritten tail of the window are dropped.
    const std::size_t totalFrames = logProbs.size();
    if (totalFrames > 0 && n < static_cast<std::size_t>(maxModelSamples)) {
        const double samplesPerFrame = static_cast<double>(maxModelSamples) / static_cast<double>(totalFrames);
        const auto valid = static_cast<std::size_t>(std::ceil(static_cast<double>(n) / samplesPerFrame));
        logProbs.resize(std::clamp<std::size_t>(valid, 1, totalFrames));
    }
    const std::size_t kept = logProbs.size();
    const double frameDuration
        = kept == 0 ? 0.0 : static_cast<double>(n) / static_cast<double>(kept) / static_cast<double>(sampleRate);
    return CtcLogProbResult{std::move(logProbs), frameDuration, static_cast<int>(kept), n};
}

std::expected<CtcKeywordSpotter::CtcLogProbResult, ASRError>
CtcKeywordSpotter::computeLogProbsChunked(std::span<const float> audioSamples, std::stop_token stopToken) const
{
    std::vector<CtcLogProbResult> results;
    for (const auto& [start, end] : chunkRanges(audioSamples.size())) {
        if (stopToken.stop_requested()) return std::unexpected(ASRError::cancelled());
        auto window = computeWithStagedModels(audioSamples.subspan(start, end - start));
        if (!window) return std::unexpected(window.error());
        results.push_back(std::move(*window));
    }
    if (results.empty() || !(results.front().frameDuration > 0.0)) return CtcLogProbResult{};

    const double d = results.front().frameDuration;
    const auto overlapFrames = static_cast<std::size_t>(static_cast<double>(chunkOverlapSamples) / sampleRate / d);
    CtcLogProbs joined;
    bool first = true;
    for (CtcLogProbResult& chunk : results) {
        if (chunk.logProbs.empty()) continue;
        if (first) {
            joined = std::move(chunk.logProbs);
            first = false;
            continue;
        }
        const std::size_t k = std::min({chunk.logProbs.size(), joined.size(), overlapFrames});
        for (std::size_t j = 0; j < k; ++j) {
            std::vector<float>& target = joined[joined.size() - k + j];
            const std::vector<float>& incoming = chunk.logProbs[j];
            if (target.empty() || incoming.empty()) continue;
            const std::size_t length = std::min(target.size(), incoming.size());
            std::vector<float> averaged(length);
            for (std::size_t v = 0; v < length; ++v) averaged[v] = averageLogProbs(target[v], incoming[v]);
            target = std::move(averaged);
        }
        for (std::size_t j = k; j < chunk.logProbs.size(); ++j) joined.push_back(std::move(chunk.logProbs[j]));
    }
    const int frames = static_cast<int>(joined.size());
    return CtcLogProbResult{std::move(joined), d, frames, audioSamples.size()};
}

}  // namespace vocalbrook
