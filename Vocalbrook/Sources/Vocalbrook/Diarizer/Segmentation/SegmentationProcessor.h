#pragma once

#include "Vocalbrook/Diarizer/Core/DiarizerTypes.h"

#include <Vocalbrook/Shared/ANEMemoryOptimizer.h>
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/MLFeatureProvider.h>
#include <Vocalbrook/Shared/MLModel.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

namespace vocalbrook {

// [batch][frame][speaker or class] scores, as the segmentation model's output is read.
using SegmentationScores = std::vector<std::vector<std::vector<float>>>;

// Runs the powerset segmentation model ("audio" [1, 1, chunk size] in, "segments" [B, F, 7] out,
// first batch entry read) and turns each frame's best class into the activity of up to three
// local speakers, 0.0 or 1.0.
class SegmentationProcessor {
public:
    static constexpr std::int64_t classCount = 7;
    static constexpr std::int64_t localSpeakers = 3;

    struct Result {
        SegmentationScores segments;  // [1][F][3]
        std::shared_ptr<MLFeatureProvider> featureProvider;
    };

    SegmentationProcessor() = default;
    SegmentationProcessor(const SegmentationProcessor&) = delete;
    SegmentationProcessor& operator=(const SegmentationProcessor&) = delete;

    // The chunk is zero-padded or cut to `chunkSize` samples.
    std::expected<Result, DiarizationFailure> getSegments(std::span<const float> audioChunk,
                                                          const MLModel& segmentationModel,
                                                          std::int64_t chunkSize) const;

    // Class scores → speaker activity; the first maximum of a frame wins. Both give the same
    // result; a best class beyond the seven-class table is processingFailed.
    std::expected<SegmentationScores, DiarizerError> powersetConversionOptimized(const SegmentationScores& scores) const;
    static std::expected<SegmentationScores, DiarizerError> powersetConversionFallback(const SegmentationScores& scores);

private:
    std::expected<SegmentationScores, DiarizerError> processSegmentsOptimized(const MLMultiArray& output) const;

    AppLogger m_logger{"Segmentation"};
    ANEMemoryOptimizer m_memoryOptimizer;
};

}  // namespace vocalbrook
