#include "MLArrayCache.h"

#include <algorithm>

namespace vocalbrook {

std::size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey& key) const noexcept
{
    // The element count of the shape, each element in order, then the type's code.
    std::size_t hash = std::hash<std::size_t>{}(key.shape.size());
    const auto mix = [&hash](std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
    for (const std::int64_t dimension : key.shape) mix(std::hash<std::int64_t>{}(dimension));
    mix(std::hash<std::int32_t>{}(static_cast<std::int32_t>(key.dataType)));
    return hash;
}

std::expected<MLMultiArray::Pointer, ANEMemoryError> MLArrayCache::getArray(const std::vector<std::int64_t>& shape,
                                                                            MLMultiArrayDataType dataType)
{
    const std::lock_guard guard(m_lock);
    if (const auto found = m_cache.find(CacheKey{shape, dataType}); found != m_cache.end() && !found->second.empty()) {
        MLMultiArray::Pointer array = std::move(found->second.back());
        found->second.pop_back();
        return array;
    }
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(MLMultiArray::Pointer array)
{
    if (!array) return;
    const std::lock_guard guard(m_lock);
    CacheKey key{array->shape(), array->dataType()};
    const std::size_t keys = std::max<std::size_t>(m_cache.size(), 1);
    const auto found = m_cache.find(key);
    const std::size_t held = found == m_cache.end() ? 0 : found->second.size();
    if (held >= maxCacheSize / keys) return;  // over the key's share of the budget: dropped
    m_cache[std::move(key)].push_back(std::move(array));
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& shapes)
{
    if (shapes.empty()) return;
    const std::size_t perKey = std::min<std::size_t>(maxCacheSize / shapes.size(), 5);
    const std::lock_guard guard(m_lock);
    for (const auto& [shape, dataType] : shapes) {
        std::vector<MLMultiArray::Pointer> arrays;
        bool failed = false;
        for (std::size_t i = 0; i < perKey && !failed; ++i) {
            auto array = ANEMemoryUtils::createAlignedArray(shape, dataType, true);
            if (array)
                arrays.push_back(std::move(*array));
            else
                failed = true;
        }
        if (!failed) m_cache[CacheKey{shape, dataType}] = std::move(arrays);
    }
}

void MLArrayCache::clear()
{
    const std::lock_guard guard(m_lock);
    m_cache.clear();
}

std::size_t MLArrayCache::keyCount() const
{
    const std::lock_guard guard(m_lock);
    return m_cache.size();
}

std::size_t MLArrayCache::freeCount(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) const
{
    const std::lock_guard guard(m_lock);
    const auto found = m_cache.find(CacheKey{shape, dataType});
    return found == m_cache.end() ? 0 : found->second.size();
}

MLArrayCache& sharedMLArrayCache()
{
    static MLArrayCache cache;
    return cache;
}

}  // namespace vocalbrook
