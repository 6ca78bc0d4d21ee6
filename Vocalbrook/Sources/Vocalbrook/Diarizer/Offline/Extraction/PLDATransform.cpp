#include "PLDATransform.h"

#include <Vocalbrook/Shared/ZeroCopyFeatureProvider.h>

#include <cmath>
#include <string>

namespace vocalbrook {

namespace {

using Failure = OfflineDiarizationFailure;

Failure pldaProcessingFailed(std::string message) { return OfflineDiarizationError::processingFailed(std::move(message)); }

}  // namespace

PLDATransform::PLDATransform(std::shared_ptr<MLModel> pldaRhoModel, std::vector<double> psi)
    : m_model(std::move(pldaRhoModel)), m_psi(std::move(psi)), m_memoryOptimizer(std::make_shared<ANEMemoryOptimizer>())
{
}

std::expected<std::vector<std::vector<double>>, Failure>
PLDATransform::transform(const std::vector<std::vector<float>>& embeddings, std::stop_token stop) const
{
    if (embeddings.empty()) return std::vector<std::vector<double>>{};
    for (const auto& embedding : embeddings) {
        if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension)
            return std::unexpected(Failure{OfflineDiarizationError::invalidConfiguration(
                "Expected " + std::to_string(embeddingDimension) + "-dim embeddings, got "
                + std::to_string(embedding.size()))});
    }
    if (auto warm = performWarmup(); !warm)
        m_logger.debug("PLDA warmup skipped due to error: " + userMessage(warm.error()));
    if (stop.stop_requested()) return std::unexpected(Failure{CancellationError{}});

    std::vector<std::vector<double>> rows;
    rows.reserve(embeddings.size());
    const std::span<const std::vector<float>> all(embeddings);
    for (std::size_t start = 0; start < all.size(); start += maxBatchSize) {
        if (start > 0 && stop.stop_requested()) return std::unexpected(Failure{CancellationError{}});
        const std::size_t count = std::min<std::size_t>(maxBatchSize, all.size() - start);
        auto batch = transformBatch(all.subspan(start, count));
        if (!batch) return std::unexpected(std::move(batch.error()));
        for (auto& row : *batch) rows.push_back(std::move(row));
    }
    return rows;
}

std::expected<std::vector<double>, Failure> PLDATransform::transform(std::span<const float> embedding) const
{
    if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension)
        return std::unexpected(Failure{OfflineDiarizationError::invalidConfiguration(
            "Expected " + std::to_string(embeddingDimension) + "-dim embedding, got " + std::to_string(embedding.size()))});
    const std::vector<std::vector<float>> one{std::vector<float>(embedding.begin(), embedding.end())};
    auto rows = transformBatch(one);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return rows->empty() ? std::vector<double>{} : std::move(rows->front());
}

std::expected<void, Failure> PLDATransform::performWarmup() const
{
    auto array = m_memoryOptimizer->getPooledBuffer(
        "offline_plda_warmup_embedding_" + std::to_string(embeddingDimension), {1, embeddingDimension},
        MLMultiArrayDataType::float32);
    if (!array) return std::unexpected(Failure{array.error()});
    (*array)->resetData(0.0);
    const ZeroCopyDiarizerFeatureProvider input({{"embeddings", MLFeatureValue::fromMultiArray(*array)}});
    (*array)->prefetchToNeuralEngine();
    auto output = m_model->prediction(input);
    if (!output) return std::unexpected(Failure{std::move(output.error())});
    return {};
}

std::expected<std::vector<std::vector<double>>, Failure>
PLDATransform::transformBatch(std::span<const std::vector<float>> batch) const
{
    if (batch.empty()) return std::vector<std::vector<double>>{};
    const auto count = static_cast<std::int64_t>(batch.size());
    if (count > maxBatchSize)
        return std::unexpected(Failure{OfflineDiarizationError::invalidBatchSize(
            "PldaRho batch size must be <= " + std::to_string(maxBatchSize) + ", got " + std::to_string(count))});
    auto array = m_memoryOptimizer->createAlignedArray({count, embeddingDimension}, MLMultiArrayDataType::float32);
    if (!array) return std::unexpected(Failure{array.error()});
    for (std::int64_t i = 0; i < count; ++i)
        m_memoryOptimizer->optimizedCopy(std::span<const float>(batch[static_cast<std::size_t>(i)]), **array,
                                         i * (*array)->strides()[0], false);
    const ZeroCopyDiarizerFeatureProvider input({{"embeddings", MLFeatureValue::fromMultiArray(*array)}});
    (*array)->prefetchToNeuralEngine();
    auto output = m_model->prediction(input);
    if (!output) return std::unexpected(Failure{std::move(output.error())});
    const auto value = (*output)->featureValue("rho");
    const auto rho = value ? value->multiArrayValue() : nullptr;
    if (!rho) return std::unexpected(pldaProcessingFailed("PldaRho model did not produce rho output"));
    // Never read past the output: a model that returns fewer values than the batch needs is refused.
    if (rho->count() < count * rhoDimension)
        return std::unexpected(pldaProcessingFailed("PldaRho model produced " + std::to_string(rho->count())
                                                + " values for " + std::to_string(count) + " embeddings"));
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(count), std::vector<double>(rhoDimension));
    for (std::int64_t i = 0; i < count; ++i)
        for (std::int64_t d = 0; d < rhoDimension; ++d)
            rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(d)]
                = static_cast<double>(static_cast<float>((*rho)[i * rhoDimension + d]));
    return rows;
}

double PLDATransform::score(std::span<const double> a, std::span<const double> b)
{
    if (static_cast<std::int64_t>(a.size()) != rhoDimension || b.size() != a.size()) return 0.0;
    double dot = 0.0, na = 0.0, nb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    const double denominator = std::sqrt(na) * std::sqrt(nb);
    return denominator <= 0 ? 0.0 : dot / denominator;
}

}  // namespace vocalbrook
