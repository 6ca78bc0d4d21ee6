#include "SegmentationProcessor.h"

#include <Vocalbrook/Shared/ZeroCopyFeatureProvider.h>

#include <algorithm>
#include <array>

namespace vocalbrook {

namespace {

// Local speakers of each powerset class: none, 0, 1, 2, 0+1, 0+2, 1+2.
constexpr std::array<std::array<int, 2>, 7> kClassSpeakers{
    {{-1, -1}, {0, -1}, {1, -1}, {2, -1}, {0, 1}, {0, 2}, {1, 2}}};

// Position of the first largest score: a later one replaces it only when strictly greater.
std::size_t bestClass(const std::vector<float>& scores)
{
    std::size_t best = 0;
    for (std::size_t k = 1; k < scores.size(); ++k)
        if (scores[k] > scores[best]) best = k;
    return best;
}

DiarizerError classBeyondTable(std::size_t best)
{
    return DiarizerError::processingFailed("Segmentation class " + std::to_string(best)
                                           + " is beyond the seven-class table");
}

}  // namespace

std::expected<SegmentationProcessor::Result, DiarizationFailure>
SegmentationProcessor::getSegments(std::span<const float> audioChunk, const MLModel& segmentationModel,
                                   std::int64_t chunkSize) const
{
    auto audio = m_memoryOptimizer.createAlignedArray({1, 1, chunkSize}, MLMultiArrayDataType::float32);
    if (!audio) return std::unexpected(DiarizationFailure{audio.error()});
    const auto copied = std::min<std::size_t>(static_cast<std::size_t>(chunkSize), audioChunk.size());
    m_memoryOptimizer.optimizedCopy(audioChunk.first(copied), **audio, 0, true);
    (*audio)->prefetchToNeuralEngine();

    const ZeroCopyDiarizerFeatureProvider input({{"audio", MLFeatureValue::fromMultiArray(*audio)}});
    auto output = segmentationModel.prediction(input);
    if (!output) return std::unexpected(DiarizationFailure{std::move(output.error())});
    const auto value = (*output)->featureValue("segments");
    const MLMultiArray::Pointer segments = value ? value->multiArrayValue() : nullptr;
    if (!segments)
        return std::unexpected(
            DiarizationFailure{DiarizerError::processingFailed("Missing segments output from segmentation model")});
    auto activity = processSegmentsOptimized(*segments);
    if (!activity) return std::unexpected(DiarizationFailure{activity.error()});
    return Result{std::move(*activity), std::move(*output)};
}

std::expected<SegmentationScores, DiarizerError>
SegmentationProcessor::processSegmentsOptimized(const MLMultiArray& output) const
{
    const auto& shape = output.shape();
    if (shape.size() < 3)
        return std::unexpected(DiarizerError::processingFailed(
            "Segmentation output has " + std::to_string(shape.size()) + " dimensions, not three"));
    const std::int64_t frames = shape[1];
    const std::int64_t classes = shape[2];
    if (frames * classes > output.count())
        return std::unexpected(DiarizerError::processingFailed("Segmentation output is smaller than its shape"));
    // Read by row-major position, so an output with strides of its own reads the same values.
    SegmentationScores scores(1, std::vector<std::vector<float>>(static_cast<std::size_t>(frames)));
    for (std::int64_t j = 0; j < frames; ++j) {
        auto& frame = scores[0][static_cast<std::size_t>(j)];
        frame.resize(static_cast<std::size_t>(classes));
        for (std::int64_t k = 0; k < classes; ++k)
            frame[static_cast<std::size_t>(k)] = static_cast<float>(output[j * classes + k]);
    }
    return powersetConversionOptimized(scores);
}

std::expected<SegmentationScores, DiarizerError>
SegmentationProcessor::powersetConversionOptimized(const SegmentationScores& scores) const
{
    const auto batches = static_cast<std::int64_t>(scores.size());
    const auto frames = batches > 0 ? static_cast<std::int64_t>(scores.front().size()) : 0;
    auto buffer = m_memoryOptimizer.createAlignedArray(
        {std::max<std::int64_t>(batches, 1), std::max<std::int64_t>(frames, 1), localSpeakers},
        MLMultiArrayDataType::float32);
    if (!buffer || batches == 0) return powersetConversionFallback(scores);
    // [B, F, 3]: the innermost rows are padded to 16, so index through the strides.
    const auto& strides = (*buffer)->strides();
    auto* data = static_cast<float*>((*buffer)->dataPointer());
    for (std::int64_t b = 0; b < batches; ++b) {
        const auto& batch = scores[static_cast<std::size_t>(b)];
        for (std::int64_t j = 0; j < frames && j < static_cast<std::int64_t>(batch.size()); ++j) {
            const auto& frame = batch[static_cast<std::size_t>(j)];
            if (frame.empty()) continue;
            const std::size_t best = bestClass(frame);
            if (best >= kClassSpeakers.size()) return std::unexpected(classBeyondTable(best));
            for (const int speaker : kClassSpeakers[best])
                if (speaker >= 0) data[b * strides[0] + j * strides[1] + speaker] = 1.0f;
        }
    }
    SegmentationScores activity(static_cast<std::size_t>(batches));
    for (std::int64_t b = 0; b < batches; ++b) {
        const auto batchFrames = std::min(frames, static_cast<std::int64_t>(scores[static_cast<std::size_t>(b)].size()));
        auto& rows = activity[static_cast<std::size_t>(b)];
        rows.resize(static_cast<std::size_t>(batchFrames));
        for (std::int64_t j = 0; j < batchFrames; ++j) {
            const float* row = data + b * strides[0] + j * strides[1];
            rows[static_cast<std::size_t>(j)].assign(row, row + localSpeakers);
        }
    }
    return activity;
}

std::expected<SegmentationScores, DiarizerError>
SegmentationProcessor::powersetConversionFallback(const SegmentationScores& scores)
{
    SegmentationScores activity;
    activity.reserve(scores.size());
    for (const auto& batch : scores) {
        auto& rows = activity.emplace_back();
        rows.reserve(batch.size());
        for (const auto& frame : batch) {
            auto& speakers = rows.emplace_back(static_cast<std::size_t>(localSpeakers), 0.0f);
            if (frame.empty()) continue;
            const std::size_t best = bestClass(frame);
            if (best >= kClassSpeakers.size()) return std::unexpected(classBeyondTable(best));
            for (const int speaker : kClassSpeakers[best])
                if (speaker >= 0) speakers[static_cast<std::size_t>(speaker)] = 1.0f;
        }
    }
    return activity;
}

}  // namespace vocalbrook
