#include "EmbeddingExtractor.h"

#include <Vocalbrook/Shared/ZeroCopyFeatureProvider.h>

#include <algorithm>
#include <cstring>

namespace vocalbrook {

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<const MLModel> embeddingModel)
    : m_model(std::move(embeddingModel))
{
    m_logger.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::expected<std::vector<std::vector<float>>, DiarizationFailure>
EmbeddingExtractor::getEmbeddings(std::span<const float> audio, const std::vector<std::vector<float>>& masks,
                                  float minActivityThreshold)
{
    std::vector<std::vector<float>> embeddings;
    if (masks.empty()) return embeddings;

    const auto frames = static_cast<std::int64_t>(masks.front().size());
    const auto samples = static_cast<std::int64_t>(audio.size());
    auto waveform = m_memoryOptimizer.createAlignedArray({batchRows, windowSamples}, MLMultiArrayDataType::float32);
    if (!waveform) return std::unexpected(DiarizationFailure{waveform.error()});
    auto mask = m_memoryOptimizer.createAlignedArray({batchRows, frames}, MLMultiArrayDataType::float32);
    if (!mask) return std::unexpected(DiarizationFailure{mask.error()});
    fillWaveformBuffer(audio, **waveform);

    // Mask frames that fall on real audio, to the nearest whole frame.
    const std::int64_t realFrames = std::min(frames, (frames * samples + windowSamples / 2) / windowSamples);
    auto* maskRow = static_cast<float*>((*mask)->dataPointer());

    for (const auto& values : masks) {
        float sum = 0.0f;
        for (const float value : values) sum += value;
        if (sum < minActivityThreshold) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }
        (*mask)->resetData(0.0);
        // Only within this mask and the mask row: a mask of another length than the first is
        // neither read past its end nor written past F.
        const std::int64_t span = std::min(static_cast<std::int64_t>(values.size()), frames);
        const std::int64_t copied = std::min(realFrames, span);
        std::copy_n(values.data(), copied, maskRow);
        if (copied >= 1) {
            for (std::int64_t filled = copied; filled < span;) {
                const std::int64_t chunk = std::min(filled, span - filled);
                std::memcpy(maskRow + filled, maskRow, static_cast<std::size_t>(chunk) * sizeof(float));
                filled += chunk;
            }
        }

        (*waveform)->prefetchToNeuralEngine();
        (*mask)->prefetchToNeuralEngine();
        const ZeroCopyDiarizerFeatureProvider input({{"waveform", MLFeatureValue::fromMultiArray(*waveform)},
                                                     {"mask", MLFeatureValue::fromMultiArray(*mask)}});
        auto output = m_model->prediction(input);
        if (!output) return std::unexpected(DiarizationFailure{std::move(output.error())});
        const auto value = (*output)->featureValue("embedding");
        if (!value || !value->multiArrayValue()) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }
        auto embedding = extractEmbeddingOptimized(**output, 0);
        if (!embedding) return std::unexpected(embedding.error());
        embeddings.push_back(std::move(*embedding));
    }
    return embeddings;
}

void EmbeddingExtractor::fillWaveformBuffer(std::span<const float> audio, MLMultiArray& buffer) const
{
    // [3, 160000] rows are a multiple of 16 long: the aligned array is dense.
    auto* data = static_cast<float*>(buffer.dataPointer());
    const auto copied = std::min<std::int64_t>(static_cast<std::int64_t>(audio.size()), buffer.count());
    std::copy_n(audio.data(), copied, data);
    if (copied > 0 && copied < windowSamples) {
        for (std::int64_t filled = copied; filled < windowSamples;) {
            const std::int64_t chunk = std::min(windowSamples - filled, filled);
            std::memcpy(data + filled, data, static_cast<std::size_t>(chunk) * sizeof(float));
            filled += chunk;
        }
    }
}

std::expected<std::vector<float>, DiarizationFailure>
EmbeddingExtractor::extractEmbeddingOptimized(const MLFeatureProvider& output, std::int64_t speakerIndex) const
{
    const MLMultiArray::Pointer array = output.featureValue("embedding")->multiArrayValue();
    const std::int64_t offset = speakerIndex * embeddingSize;
    if (array->dataType() != MLMultiArrayDataType::float32 || array->count() < offset + embeddingSize)
        return std::unexpected(DiarizationFailure{DiarizerError::processingFailed(
            "Embedding output holds " + std::to_string(array->count()) + " values, fewer than "
            + std::to_string(offset + embeddingSize))});
    std::vector<float> embedding(embeddingSize);
    if (array->isContiguous() && !array->hasNegativeStrides()) {
        if (auto view = m_memoryOptimizer.createZeroCopyView(array, {embeddingSize}, offset)) {
            std::memcpy(embedding.data(), (*view)->dataPointer(), embedding.size() * sizeof(float));
            return embedding;
        }
        std::memcpy(embedding.data(), static_cast<const float*>(array->dataPointer()) + offset,
                    embedding.size() * sizeof(float));
        return embedding;
    }
    // An output with strides of its own: element by element in row-major order.
    for (std::int64_t i = 0; i < embeddingSize; ++i)
        embedding[static_cast<std::size_t>(i)] = static_cast<float>((*array)[offset + i]);
    return embedding;
}

}  // namespace vocalbrook
