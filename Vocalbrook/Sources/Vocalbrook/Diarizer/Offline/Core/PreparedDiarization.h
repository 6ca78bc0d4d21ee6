#pragma once

#include <Vocalbrook/Diarizer/Offline/Core/OfflineDiarizerTypes.h>
#include <Vocalbrook/Shared/AudioSampleSource.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vocalbrook {

// What the preparation phase hands the clustering phase. The source stays readable until
// clustering ends: reconstruction may embed spans of it again.
struct PreparedDiarization {
    std::shared_ptr<const AudioSampleSource> audioSource;
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> timedEmbeddings;
    double audioLoadingSeconds = 0.0;
    double segmentationSeconds = 0.0;
    double embeddingExtractionSeconds = 0.0;
    double prepareWallSeconds = 0.0;

    std::int64_t embeddingCount() const noexcept { return static_cast<std::int64_t>(timedEmbeddings.size()); }
    std::int64_t segmentationChunkCount() const noexcept { return segmentation.numChunks; }
};

}  // namespace vocalbrook
