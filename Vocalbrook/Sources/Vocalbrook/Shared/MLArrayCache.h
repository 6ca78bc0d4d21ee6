#pragma once

#include "ANEMemoryUtils.h"
#include "MLMultiArray.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vocalbrook {

// A reuse cache of arrays keyed by shape and type: a steady inference loop takes arrays and gives
// them back instead of allocating. Calls run one at a time. An array handed out belongs to the
// caller until it is returned.
class MLArrayCache {
public:
    struct CacheKey {
        std::vector<std::int64_t> shape;
        MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
        friend bool operator==(const CacheKey&, const CacheKey&) = default;
    };

    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& key) const noexcept;
    };

    static constexpr std::size_t maxCacheSize = 100;

    MLArrayCache() = default;
    MLArrayCache(const MLArrayCache&) = delete;
    MLArrayCache& operator=(const MLArrayCache&) = delete;

    // A free array of that shape and type (not cleared), or a new zeroed aligned one.
    std::expected<MLMultiArray::Pointer, ANEMemoryError> getArray(const std::vector<std::int64_t>& shape,
                                                                  MLMultiArrayDataType dataType);
    // Takes the array back while its key holds fewer than 100 ÷ (number of keys) arrays.
    void returnArray(MLMultiArray::Pointer array);
    // Makes min(100 ÷ entries, 5) arrays per entry, replacing what the key held; a failed entry is skipped.
    void prewarm(const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& shapes);
    void clear();

    std::size_t keyCount() const;
    std::size_t freeCount(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) const;

private:
    mutable std::mutex m_lock;
    std::unordered_map<CacheKey, std::vector<MLMultiArray::Pointer>, CacheKeyHash> m_cache;
};

// The process-wide cache, made on first use.
MLArrayCache& sharedMLArrayCache();

}  // namespace vocalbrook
