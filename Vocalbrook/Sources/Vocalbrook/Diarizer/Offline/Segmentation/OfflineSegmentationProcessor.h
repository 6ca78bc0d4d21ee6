#pragma once

#include <Vocalbrook/Diarizer/Offline/Core/OfflineDiarizerTypes.h>
#include <Vocalbrook/Shared/ANEMemoryOptimizer.h>
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/AudioSampleSource.h>
#include <Vocalbrook/Shared/MLModel.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

namespace vocalbrook {

// What the consumer of delivered windows answers: keep them coming, or it is gone.
enum class SegmentationChunkContinuation { continueDelivery, stopDelivery };

// Powerset segmentation of a whole recording in overlapping windows, batched up to 32 per
// prediction; each decoded window is handed to the handler while the rest is still running.
class OfflineSegmentationProcessor {
public:
    using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

    // Class index → the local speakers it makes active; entry 7 only for models of 8 or more classes.
    static const std::vector<std::vector<std::int64_t>>& powerset();

    OfflineSegmentationProcessor();

    std::expected<SegmentationOutput, OfflineDiarizationFailure>
    process(const AudioSampleSource& audioSource, const MLModel& segmentationModel, const OfflineDiarizerConfig& config,
            const ChunkHandler& chunkHandler = {}, std::stop_token stop = {}) const;

    // "[Profiling] " + message + a line feed on standard error, whatever the log level.
    static void emitProfileLog(std::string_view message);

private:
    AppLogger m_logger{"OfflineSegmentation"};
    std::shared_ptr<ANEMemoryOptimizer> m_memoryOptimizer;
};

}  // namespace vocalbrook
