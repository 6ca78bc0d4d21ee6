#pragma once

#include "Vocalbrook/Diarizer/Clustering/SpeakerManager.h"
#include "Vocalbrook/Diarizer/Core/DiarizerModels.h"
#include "Vocalbrook/Diarizer/Core/DiarizerTypes.h"
#include "Vocalbrook/Diarizer/Extraction/EmbeddingExtractor.h"
#include "Vocalbrook/Diarizer/Segmentation/AudioValidation.h"
#include "Vocalbrook/Diarizer/Segmentation/SegmentationProcessor.h"

#include <Vocalbrook/Shared/ANEMemoryOptimizer.h>
#include <Vocalbrook/Shared/AppLogger.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vocalbrook {

// Diarizes a recording in fixed-length chunks: per chunk, powerset segmentation, one embedding per
// local speaker under an overlap-free mask, matching against a speaker database that lives as long
// as the manager (so ids hold across chunks and calls), and timed segments under those ids.
// No locks: one call at a time.
class DiarizerManager {
public:
    static constexpr std::int64_t segmentationInputSamples = 160'000;
    static constexpr double frameStep = 0.016875;
    static constexpr double frameDuration = 0.0619375;
    static constexpr float overlapLimit = 2.0f;
    static constexpr float wholeWindowThreshold = 10.0f;

    struct ChunkTimings {
        double segmentationSeconds = 0.0;
        double embeddingExtractionSeconds = 0.0;
        double speakerClusteringSeconds = 0.0;
    };
    struct SlidingWindow {
        double start = 0.0;
        double duration = frameDuration;
        double step = frameStep;
    };
    using ProgressHandler = std::function<void(double)>;

    explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaults());
    DiarizerManager(const DiarizerManager&) = delete;
    DiarizerManager& operator=(const DiarizerManager&) = delete;

    void initialize(DiarizerModels models);
    void cleanup();
    bool isAvailable() const noexcept { return m_models.has_value(); }
    const DiarizerConfig& config() const noexcept { return m_config; }
    const std::optional<DiarizerModels>& models() const noexcept { return m_models; }
    std::shared_ptr<const MLModel> segmentationModel() const;

    // Readable and replaceable by callers.
    std::shared_ptr<EmbeddingExtractor> embeddingExtractor;
    SpeakerManager speakerManager;

    bool validateEmbedding(std::span<const float> embedding) const;
    AudioValidationResult validateAudio(std::span<const float> samples) const;
    // Seeds the database: known ids already present are kept, permanent ones too.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

    // One embedding of a whole window, under a mask of ones over the segmentation model's frames.
    std::expected<std::vector<float>, DiarizationFailure> extractSpeakerEmbedding(std::span<const float> samples);

    std::expected<DiarizationResult, DiarizationFailure>
    performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate = 16000, double atTime = 0.0,
                               const ProgressHandler& progressHandler = {});

    // Sum of each local speaker's frame activity; frames × speakers in.
    static std::vector<float> calculateSpeakerActivities(const std::vector<std::vector<float>>& frames);

private:
    struct ChunkOutcome {
        std::vector<TimedSpeakerSegment> segments;
        ChunkTimings timings;
    };
    std::expected<ChunkOutcome, DiarizationFailure>
    processChunkWithSpeakerTracking(std::span<const float> chunk, double chunkOffset, const DiarizerModels& models,
                                    std::int64_t chunkSize, std::vector<float>& chunkBuffer);
    std::vector<TimedSpeakerSegment> createTimedSegments(const std::vector<std::vector<float>>& frames,
                                                         const SlidingWindow& window,
                                                         const std::vector<std::vector<float>>& embeddings,
                                                         const std::vector<std::string>& speakerIds,
                                                         const std::vector<float>& speakerActivities) const;

    AppLogger m_logger{"Diarizer"};
    DiarizerConfig m_config;
    std::optional<DiarizerModels> m_models;
    SegmentationProcessor m_segmentationProcessor;
    AudioValidation m_audioValidation;
    ANEMemoryOptimizer m_memoryOptimizer;
};

}  // namespace vocalbrook
