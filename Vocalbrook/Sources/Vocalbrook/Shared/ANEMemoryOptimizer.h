#pragma once

#include "ANEMemoryUtils.h"
#include "DiarizerError.h"
#include "MLMultiArray.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <span>
#include <type_traits>
#include <string>
#include <vector>

namespace vocalbrook {

// One per owning component: aligned arrays, bounds-checked views and a lock-guarded pool of named,
// reusable arrays so that a steady inference loop allocates nothing. Two callers that ask for the
// same key get the same array and must not use it at once.
class ANEMemoryOptimizer {
public:
    static constexpr std::size_t aneAlignment = ANEMemoryUtils::aneAlignment;
    static constexpr std::int64_t aneTileSize = ANEMemoryUtils::aneTileSize;

    ANEMemoryOptimizer() = default;
    ANEMemoryOptimizer(const ANEMemoryOptimizer&) = delete;
    ANEMemoryOptimizer& operator=(const ANEMemoryOptimizer&) = delete;

    // Zeroed; any failure is memoryAllocationFailed.
    std::expected<MLMultiArray::Pointer, DiarizerError> createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                           MLMultiArrayDataType dataType) const;

    // The array pooled under `key` when shape and type match (contents as its last user left
    // them), else a new zeroed one that replaces the entry.
    std::expected<MLMultiArray::Pointer, DiarizerError>
    getPooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType);
    std::expected<void, DiarizerError> initializePooledBuffer(const std::string& key,
                                                              const std::vector<std::int64_t>& shape,
                                                              MLMultiArrayDataType dataType);
    void clearBufferPool();
    std::size_t pooledBufferCount() const;

    // Copies min(count − offset, source size) values into a Float32 array from element `offset`
    // on, treating it as dense from its data pointer; with `pad` the rest is zeroed. Does nothing
    // to an array of another type. `offset` ≤ the array's count is the caller's promise.
    void optimizedCopy(std::span<const float> source, MLMultiArray& destination, std::int64_t offset, bool pad) const;

    template <class Range>
    requires(!std::is_convertible_v<const Range&, std::span<const float>>) void optimizedCopy(const Range& source,
                                                                                              MLMultiArray& destination,
                                                                                              std::int64_t offset,
                                                                                              bool pad) const
    {
        // Any other collection: element by element in iteration order.
        std::vector<float> values;
        for (const auto& value : source) values.push_back(static_cast<float>(value));
        optimizedCopy(std::span<const float>(values), destination, offset, pad);
    }

    // A view of `shape` (with aligned strides) from element `offset` of the source.
    std::expected<MLMultiArray::Pointer, DiarizerError> createZeroCopyView(const MLMultiArray::Pointer& source,
                                                                           const std::vector<std::int64_t>& shape,
                                                                           std::int64_t offset) const;

private:
    mutable std::mutex m_bufferLock;
    std::map<std::string, MLMultiArray::Pointer> m_bufferPool;
};

}  // namespace vocalbrook
