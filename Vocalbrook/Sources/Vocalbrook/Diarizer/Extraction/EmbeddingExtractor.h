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

// Runs the WeSpeaker model over one window of up to 10 s of 16 kHz audio once per speaker mask:
// "waveform" [3, 160000] and "mask" [3, F] in (row 0 used), "embedding" out (row 0 read).
// One caller at a time; every call makes its own arrays.
class EmbeddingExtractor {
public:
    static constexpr std::int64_t windowSamples = 160'000;
    static constexpr std::int64_t batchRows = 3;
    static constexpr std::int64_t embeddingSize = 256;

    explicit EmbeddingExtractor(std::shared_ptr<const MLModel> embeddingModel);

    // One 256-value embedding per mask, in mask order; a mask summing below the threshold gets
    // zeros without a model run. F is the first mask's length.
    std::expected<std::vector<std::vector<float>>, DiarizationFailure>
    getEmbeddings(std::span<const float> audio, const std::vector<std::vector<float>>& masks,
                  float minActivityThreshold);

    const std::shared_ptr<const MLModel>& wespeakerModel() const noexcept { return m_model; }

private:
    void fillWaveformBuffer(std::span<const float> audio, MLMultiArray& buffer) const;
    std::expected<std::vector<float>, DiarizationFailure> extractEmbeddingOptimized(const MLFeatureProvider& output,
                                                                                    std::int64_t speakerIndex) const;

    std::shared_ptr<const MLModel> m_model;
    AppLogger m_logger{"EmbeddingExtractor"};
    ANEMemoryOptimizer m_memoryOptimizer;
};

}  // namespace vocalbrook
