#pragma once

#include <Vocalbrook/Diarizer/Offline/Core/OfflineDiarizerTypes.h>
#include <Vocalbrook/Shared/ANEMemoryOptimizer.h>
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/MLModel.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace vocalbrook {

// 256-value speaker embeddings to 128-value PLDA features through the projection model, in
// batches of at most 32; carries psi, the between-speaker variances VBx uses.
class PLDATransform {
public:
    static constexpr std::int64_t embeddingDimension = 256;
    static constexpr std::int64_t rhoDimension = 128;
    static constexpr std::int64_t maxBatchSize = 32;

    PLDATransform(std::shared_ptr<MLModel> pldaRhoModel, std::vector<double> psi);

    const std::vector<double>& phiParameters() const noexcept { return m_psi; }
    const std::shared_ptr<MLModel>& pldaRhoModel() const noexcept { return m_model; }

    // One rho row per embedding, in order; nothing runs for no embeddings. Every embedding must
    // hold 256 values. Cancellation is tested before the first batch and between batches.
    std::expected<std::vector<std::vector<double>>, OfflineDiarizationFailure>
    transform(const std::vector<std::vector<float>>& embeddings, std::stop_token stop = {}) const;
    std::expected<std::vector<double>, OfflineDiarizationFailure> transform(std::span<const float> embedding) const;

    // Cosine of two 128-value rho vectors; 0 for other lengths or a zero vector.
    static double score(std::span<const double> a, std::span<const double> b);

private:
    std::expected<void, OfflineDiarizationFailure> performWarmup() const;
    std::expected<std::vector<std::vector<double>>, OfflineDiarizationFailure>
    transformBatch(std::span<const std::vector<float>> batch) const;

    std::shared_ptr<MLModel> m_model;
    std::vector<double> m_psi;
    std::shared_ptr<ANEMemoryOptimizer> m_memoryOptimizer;
    AppLogger m_logger{"OfflinePLDA"};
};

}  // namespace vocalbrook
