#pragma once

#include "PLDATransform.h"

#include <Vocalbrook/Diarizer/Offline/Core/OfflineDiarizerTypes.h>
#include <Vocalbrook/Shared/ANEMemoryOptimizer.h>
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/AudioSampleSource.h>
#include <Vocalbrook/Shared/MLModel.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

namespace vocalbrook {

// WeSpeaker embeddings of masked windows: filter-bank features in batches, one embedding run per
// accepted local speaker, PLDA rho in batches of up to 32. Copies share models and pool.
class OfflineEmbeddingExtractor {
public:
    // The next window, nothing at the end of the stream, or the stream's error.
    using ChunkSource = std::function<std::expected<std::optional<SegmentationChunk>, OfflineDiarizationFailure>()>;

    // Checks that the models offer the features this extractor feeds and reads; derives the shapes.
    static std::expected<OfflineEmbeddingExtractor, OfflineDiarizationError>
    make(std::shared_ptr<MLModel> fbankModel, std::shared_ptr<MLModel> embeddingModel, PLDATransform pldaTransform,
         OfflineDiarizerConfig config);

    // The raw embedding (no PLDA) of at most one window of audio from startSeconds on.
    std::expected<std::vector<float>, OfflineDiarizationFailure>
    embedSpan(const AudioSampleSource& audioSource, double startSeconds, double endSeconds) const;

    std::expected<std::vector<TimedEmbedding>, OfflineDiarizationFailure>
    extractEmbeddings(const AudioSampleSource& audioSource, const ChunkSource& next, std::stop_token stop = {}) const;
    std::expected<std::vector<TimedEmbedding>, OfflineDiarizationFailure>
    extractEmbeddings(const AudioSampleSource& audioSource, const SegmentationOutput& segmentation,
                      std::stop_token stop = {}) const;
    std::expected<std::vector<TimedEmbedding>, OfflineDiarizationFailure>
    extractEmbeddings(std::span<const float> audio, const SegmentationOutput& segmentation) const;

    const std::vector<std::int64_t>& fbankInputShape() const noexcept { return m_fbankInputShape; }
    const std::vector<std::int64_t>& weightInputShape() const noexcept { return m_weightInputShape; }
    std::int64_t audioSampleCount() const noexcept { return m_audioSampleCount; }
    std::int64_t weightFrameCount() const noexcept { return m_weightFrameCount; }
    std::int64_t modelBatchLimit() const noexcept { return m_modelBatchLimit; }
    const PLDATransform& pldaTransform() const noexcept { return m_plda; }

    static void emitProfileLog(std::string_view message);

    // Shape helpers over a feature's description (`shape`, enumerated shapes, size ranges).
    static std::int64_t resolveElementCount(const MLFeatureDescription* feature, std::int64_t fallback);
    static std::int64_t dimensionHint(const MLFeatureDescription& feature);
    static std::vector<std::int64_t> sanitizedShape(const std::vector<std::int64_t>& shape,
                                                    const std::vector<std::int64_t>& fallback);
    static std::vector<std::int64_t> sanitizedShape(const MLFeatureDescription& feature,
                                                    const std::vector<std::int64_t>& fallback);

    // The runs the masked extraction is built from.
    std::expected<MLMultiArray::Pointer, OfflineDiarizationFailure> prepareFbankInput(const float* samples,
                                                                                      std::int64_t length) const;
    std::expected<std::vector<MLMultiArray::Pointer>, OfflineDiarizationFailure>
    runFbankBatch(const std::vector<MLMultiArray::Pointer>& audioArrays) const;
    std::expected<MLMultiArray::Pointer, OfflineDiarizationFailure> runFbankModel(const MLMultiArray::Pointer& audio) const;
    std::expected<MLMultiArray::Pointer, OfflineDiarizationFailure> prepareWeightsInput(std::span<const float> weights) const;
    std::expected<std::vector<float>, OfflineDiarizationFailure>
    runEmbeddingModel(const MLMultiArray::Pointer& fbankFeatures, const MLMultiArray::Pointer& weights) const;

private:
    OfflineEmbeddingExtractor(std::shared_ptr<MLModel> fbankModel, std::shared_ptr<MLModel> embeddingModel,
                              PLDATransform pldaTransform, OfflineDiarizerConfig config);

    std::shared_ptr<MLModel> m_fbankModel;
    std::shared_ptr<MLModel> m_embeddingModel;
    PLDATransform m_plda;
    OfflineDiarizerConfig m_config;
    AppLogger m_logger{"OfflineEmbedding"};
    std::shared_ptr<ANEMemoryOptimizer> m_memoryOptimizer;
    std::vector<std::int64_t> m_fbankInputShape;
    std::vector<std::int64_t> m_weightInputShape;
    std::int64_t m_audioSampleCount = 1;
    std::int64_t m_weightFrameCount = 1;
    std::int64_t m_modelBatchLimit = 1;
};

}  // namespace vocalbrook
