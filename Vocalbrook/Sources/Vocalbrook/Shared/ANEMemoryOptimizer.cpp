#include "ANEMemoryOptimizer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace vocalbrook {

std::expected<MLMultiArray::Pointer, DiarizerError>
ANEMemoryOptimizer::createAlignedArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) const
{
    auto array = ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    if (!array) return std::unexpected(DiarizerError::of(DiarizerError::Kind::memoryAllocationFailed));
    return std::move(*array);
}

std::expected<MLMultiArray::Pointer, DiarizerError>
ANEMemoryOptimizer::getPooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                    MLMultiArrayDataType dataType)
{
    const std::lock_guard guard(m_bufferLock);
    if (const auto found = m_bufferPool.find(key); found != m_bufferPool.end()) {
        const MLMultiArray& pooled = *found->second;
        if (pooled.shape() == shape && pooled.dataType() == dataType) return found->second;
    }
    auto made = createAlignedArray(shape, dataType);
    if (!made) return std::unexpected(made.error());
    m_bufferPool[key] = *made;
    return std::move(*made);
}

std::expected<void, DiarizerError> ANEMemoryOptimizer::initializePooledBuffer(const std::string& key,
                                                                              const std::vector<std::int64_t>& shape,
                                                                              MLMultiArrayDataType dataType)
{
    const std::lock_guard guard(m_bufferLock);
    auto made = createAlignedArray(shape, dataType);
    if (!made) return std::unexpected(made.error());
    m_bufferPool[key] = std::move(*made);
    return {};
}

void ANEMemoryOptimizer::clearBufferPool()
{
    const std::lock_guard guard(m_bufferLock);
    m_bufferPool.clear();
}

std::size_t ANEMemoryOptimizer::pooledBufferCount() const
{
    const std::lock_guard guard(m_bufferLock);
    return m_bufferPool.size();
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> source, MLMultiArray& destination, std::int64_t offset,
                                       bool pad) const
{
    if (destination.dataType() != MLMultiArrayDataType::float32) return;
    assert(offset >= 0 && offset <= destination.count());
    const std::int64_t n = std::min(destination.count() - offset, static_cast<std::int64_t>(source.size()));
    auto* data = static_cast<float*>(destination.dataPointer());
    if (n > 0) std::memcpy(data + offset, source.data(), static_cast<std::size_t>(n) * sizeof(float));
    if (pad && offset + n < destination.count()) std::fill(data + offset + n, data + destination.count(), 0.0f);
}

std::expected<MLMultiArray::Pointer, DiarizerError>
ANEMemoryOptimizer::createZeroCopyView(const MLMultiArray::Pointer& source, const std::vector<std::int64_t>& shape,
                                       std::int64_t offset) const
{
    const std::vector<std::int64_t> strides = ANEMemoryUtils::calculateOptimalStrides(shape);
    const std::int64_t viewSpan = shape.empty() ? 0 : strides[0] * shape[0];
    const std::int64_t sourceSpan = source->shape().empty() ? 0 : source->strides()[0] * source->shape()[0];
    if (sourceSpan < offset + viewSpan)
        return std::unexpected(DiarizerError::of(DiarizerError::Kind::invalidArrayBounds));
    auto view = ANEMemoryUtils::createZeroCopyView(source, offset, shape, strides);
    if (!view) return std::unexpected(DiarizerError::of(DiarizerError::Kind::invalidArrayBounds));
    return std::move(*view);
}

}  // namespace vocalbrook
