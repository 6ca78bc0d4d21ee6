#include "FsmnVadManager.h"

#include "Vocalbrook/Shared/AudioConverter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>

namespace vocalbrook {

std::ostream& operator<<(std::ostream& os, const FsmnVadSegment& segment)
{
    return os << segment.startMs << "–" << segment.endMs << " ms";
}

std::vector<FsmnVadSegment> FsmnVadDecision::decide(std::span<const float> silence)
{
    std::vector<FsmnVadSegment> segments;
    std::array<int, window> ring{};
    std::size_t slot = 0;
    int sum = 0;
    bool speaking = false;
    bool open = false;
    std::int64_t silenceRun = 0;
    std::int64_t start = 0;
    const auto frames = static_cast<std::int64_t>(silence.size());
    for (std::int64_t i = 0; i < frames; ++i) {
        // A NaN compares false: silence.
        const int value = silence[static_cast<std::size_t>(i)] <= speechThreshold ? 1 : 0;
        sum += value - ring[slot];
        ring[slot] = value;
        slot = (slot + 1) % window;
        bool rising = false;
        if (!speaking && sum >= riseCount) {
            speaking = true;
            rising = true;
        } else if (speaking && sum <= fallCount) {
            speaking = false;
        }
        if (!open) {
            if (!rising) continue;
            open = true;
            start = std::max<std::int64_t>(0, i - lookBack);
            silenceRun = 0;
        }
        silenceRun = speaking ? 0 : silenceRun + 1;
        if (silenceRun >= endSilence) {
            segments.push_back({start * 10, (i - endPlacement) * 10});
            open = false;
        } else if (i - start >= longestSegment) {
            segments.push_back({start * 10, i * 10});
            open = false;
            speaking = false;
        }
    }
    if (open) segments.push_back({start * 10, frames * 10});
    return segments;
}

std::expected<std::unique_ptr<FsmnVadManager>, ASRError>
FsmnVadManager::load(ProgressHandler progressHandler, const std::optional<std::filesystem::path>& modelsRoot,
                     std::stop_token stopToken)
{
    auto models = FsmnVadModels::downloadAndLoad(std::move(progressHandler), modelsRoot, stopToken);
    if (!models) return std::unexpected(models.error());
    return std::make_unique<FsmnVadManager>(std::move(*models));
}

std::expected<std::vector<FsmnVadSegment>, ASRError> FsmnVadManager::detect(const std::filesystem::path& audioFile,
                                                                            std::stop_token stopToken) const
{
    std::vector<float> samples;
    {
        const AudioConverter converter;
        auto converted = converter.resampleAudioFile(audioFile);
        if (!converted) return std::unexpected(ASRError::audioFailed(converted.error().userMessage()));
        samples = std::move(*converted);
    }
    return detect(samples, stopToken);
}

std::expected<std::vector<FsmnVadSegment>, ASRError> FsmnVadManager::detect(std::span<const float> audio,
                                                                            std::stop_token stopToken) const
{
    auto silence = silenceProbabilities(audio, stopToken);
    if (!silence) return std::unexpected(silence.error());
    return FsmnVadDecision::decide(*silence);
}

std::expected<std::vector<float>, ASRError> FsmnVadManager::silenceProbabilities(std::span<const float> audio,
                                                                                 std::stop_token stopToken) const
{
    std::scoped_lock lock(m_mutex);
    std::vector<float> result;
    const auto total = static_cast<std::int64_t>(audio.size());
    std::int64_t chunkStart = 0;
    bool first = true;
    ChunkInputs reused;
    while (chunkStart < total) {
        if (stopToken.stop_requested()) return std::unexpected(ASRError::cancelled());
        const std::int64_t chunkEnd = std::min(chunkStart + chunkSamples, total);
        auto values = chunkSilence(audio.subspan(static_cast<std::size_t>(chunkStart),
                                                 static_cast<std::size_t>(chunkEnd - chunkStart)),
                                   reused);
        if (!values) return std::unexpected(values.error());
        const std::size_t drop = first ? 0 : static_cast<std::size_t>(overlapFrames);
        // A full chunk always yields far more than the overlap; fewer means the preprocessor is not
        // the one the chunking was made for, and the next chunk would start before this one.
        if (chunkEnd - chunkStart == chunkSamples && values->size() <= static_cast<std::size_t>(overlapFrames)) {
            return std::unexpected(ASRError::processingFailed("FSMN-VAD preprocessor produced " +
                                                              std::to_string(values->size()) +
                                                              " frames for a full chunk"));
        }
        if (values->size() <= drop) break;
        result.insert(result.end(), values->begin() + static_cast<std::ptrdiff_t>(drop), values->end());
        if (chunkEnd == total) break;
        chunkStart = (static_cast<std::int64_t>(result.size()) - overlapFrames) * hopSamples;
        first = false;
    }
    return result;
}

std::expected<std::vector<float>, ASRError> FsmnVadManager::chunkSilence(std::span<const float> chunk,
                                                                        ChunkInputs& reused) const
{
    auto waveform = MLMultiArray::make({1, static_cast<std::int64_t>(chunk.size())}, MLMultiArrayDataType::float32);
    if (!waveform) return std::unexpected(ASRError::modelFailed(waveform.error().userMessage()));
    std::ranges::transform(chunk, static_cast<float*>((*waveform)->dataPointer()),
                           [](float sample) { return sample * 32768.0F; });
    auto preprocessed = m_models.preprocessor->prediction(
        MLDictionaryFeatureProvider({{"waveform", MLFeatureValue::fromMultiArray(*waveform)}}));
    if (!preprocessed) return std::unexpected(ASRError::modelFailed(preprocessed.error().userMessage()));
    const auto featureValue = (*preprocessed)->featureValue("features");
    const MLMultiArray::Pointer features = featureValue ? featureValue->multiArrayValue() : nullptr;
    if (!features) return std::unexpected(ASRError::processingFailed("FSMN-VAD preprocessor produced no `features`"));
    if (features->shape().size() < 2) {
        return std::unexpected(ASRError::processingFailed("FSMN-VAD `features` have fewer than two dimensions"));
    }
    const std::int64_t frames = features->shape()[1];
    if (frames == 0) return std::vector<float>{};
    const std::int64_t largest = buckets[std::size(buckets) - 1];
    if (frames > largest) {
        return std::unexpected(ASRError::processingFailed("FSMN-VAD preprocessor produced " + std::to_string(frames) +
                                                          " frames, more than the scorer's " + std::to_string(largest)));
    }
    const std::int64_t values = frames * featureWidth;
    if (features->count() < values) {
        return std::unexpected(ASRError::processingFailed("FSMN-VAD `features` hold fewer than " +
                                                          std::to_string(featureWidth) + " values per frame"));
    }
    const std::int64_t bucket = *std::ranges::find_if(buckets, [&](std::int64_t b) { return b >= frames; });

    MLMultiArray::Pointer& feats = reused.feats[bucket];
    if (!feats) {
        auto made = MLMultiArray::make({1, bucket, featureWidth}, MLMultiArrayDataType::float32);
        if (!made) return std::unexpected(ASRError::modelFailed(made.error().userMessage()));
        feats = std::move(*made);
    }
    auto* target = static_cast<float*>(feats->dataPointer());
    if (features->dataType() == MLMultiArrayDataType::float32 && features->isContiguous()) {
        std::memcpy(target, features->dataPointer(), static_cast<std::size_t>(values) * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < values; ++i) target[i] = static_cast<float>((*features)[i]);
    }
    // Rows past the frames are padding: zero, whatever an earlier chunk left there.
    std::fill(target + values, target + bucket * featureWidth, 0.0F);
    // Graph inputs beside the features (the FSMN caches) start each chunk at zero.
    if (reused.zeroCaches.empty()) {
        for (const MLFeatureDescription& input : m_models.scorer->modelDescription().inputs) {
            if (input.name == "feats") continue;
            auto zeros = MLMultiArray::make(input.shape, input.dataType);
            if (!zeros) return std::unexpected(ASRError::modelFailed(zeros.error().userMessage()));
            reused.zeroCaches.emplace(input.name, MLFeatureValue::fromMultiArray(*zeros));
        }
    }
    std::map<std::string, MLFeatureValue, std::less<>> inputs = reused.zeroCaches;
    inputs.insert_or_assign("feats", MLFeatureValue::fromMultiArray(feats));
    auto scored = m_models.scorer->prediction(MLDictionaryFeatureProvider(std::move(inputs)));
    if (!scored) return std::unexpected(ASRError::modelFailed(scored.error().userMessage()));
    const auto scoreValue = (*scored)->featureValue("scores");
    const MLMultiArray::Pointer scores = scoreValue ? scoreValue->multiArrayValue() : nullptr;
    if (!scores) return std::unexpected(ASRError::processingFailed("FSMN-VAD scorer produced no `scores`"));
    if (scores->shape().size() < 3 || scores->shape()[1] < frames || scores->shape()[2] < 1) {
        return std::unexpected(ASRError::processingFailed("FSMN-VAD `scores` do not cover the " +
                                                          std::to_string(frames) + " frames"));
    }
    std::vector<float> silence(static_cast<std::size_t>(frames));
    const std::int64_t classes = scores->shape()[2];
    if (scores->dataType() == MLMultiArrayDataType::float32 && scores->isContiguous()) {
        const auto* data = static_cast<const float*>(scores->dataPointer());
        for (std::int64_t i = 0; i < frames; ++i) silence[static_cast<std::size_t>(i)] = data[i * classes];
    } else {
        for (std::int64_t i = 0; i < frames; ++i) {
            silence[static_cast<std::size_t>(i)] = static_cast<float>((*scores)[i * classes]);
        }
    }
    return silence;
}

}  // namespace vocalbrook
