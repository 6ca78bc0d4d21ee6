#include "ANEMemoryUtils.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace vocalbrook {

std::string_view toString(ANEMemoryError error) noexcept
{
    switch (error) {
    case ANEMemoryError::allocationFailed: return "allocationFailed";
    case ANEMemoryError::invalidShape: return "invalidShape";
    case ANEMemoryError::unsupportedDataType: return "unsupportedDataType";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, ANEMemoryError error)
{
    return os << toString(error);
}

namespace ANEMemoryUtils {

namespace {

std::int64_t spanOf(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides)
{
    return shape.empty() ? 0 : strides[0] * shape[0];
}

}  // namespace

std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape)
{
    const std::size_t n = shape.size();
    std::vector<std::int64_t> strides(n, 1);
    if (n >= 2) strides[n - 2] = (shape[n - 1] + aneTileSize - 1) / aneTileSize * aneTileSize;
    for (std::size_t i = n >= 3 ? n - 3 + 1 : 0; i-- > 0;) strides[i] = strides[i + 1] * shape[i + 1];
    return strides;
}

std::size_t getElementSize(MLMultiArrayDataType type) noexcept
{
    return elementSize(type);
}

std::size_t alignedAllocationSize(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type)
{
    const auto bytes = static_cast<std::size_t>(spanOf(shape, calculateOptimalStrides(shape))) * getElementSize(type);
    return bytes > 0 ? (bytes + aneAlignment - 1) / aneAlignment * aneAlignment : aneAlignment;
}

std::expected<MLMultiArray::Pointer, ANEMemoryError> createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                        MLMultiArrayDataType dataType, bool zeroClear)
{
    for (const std::int64_t dimension : shape) {
        if (dimension < 0) return std::unexpected(ANEMemoryError::invalidShape);
    }
    std::vector<std::int64_t> strides = calculateOptimalStrides(shape);
    const std::size_t allocation = alignedAllocationSize(shape, dataType);
    void* memory = nullptr;
    if (::posix_memalign(&memory, aneAlignment, allocation) != 0 || memory == nullptr) {
        return std::unexpected(ANEMemoryError::allocationFailed);
    }
    // Row fillers included, so that no byte of the array is left undefined.
    if (zeroClear) std::memset(memory, 0, allocation);
    auto array
        = MLMultiArray::wrap(memory, shape, dataType, std::move(strides), [](void* pointer) { std::free(pointer); });
    if (!array) return std::unexpected(ANEMemoryError::invalidShape);
    return std::move(*array);
}

std::expected<MLMultiArray::Pointer, ANEMemoryError>
createZeroCopyView(const MLMultiArray::Pointer& source, std::int64_t offset, const std::vector<std::int64_t>& shape,
                   const std::optional<std::vector<std::int64_t>>& strides)
{
    std::vector<std::int64_t> viewStrides = strides.value_or(calculateOptimalStrides(shape));
    const auto size = static_cast<std::int64_t>(getElementSize(source->dataType()));
    const std::int64_t viewSpan = viewStrides.size() == shape.size() ? spanOf(shape, viewStrides) : 0;
    const std::int64_t sourceSpan = spanOf(source->shape(), source->strides());
    if (sourceSpan * size < (offset + viewSpan) * size) return std::unexpected(ANEMemoryError::invalidShape);
    auto* data = static_cast<std::byte*>(source->dataPointer()) + offset * size;
    // The view holds the source, so the memory cannot go while the view is in use.
    auto view = MLMultiArray::view(source, data, shape, source->dataType(), std::move(viewStrides));
    if (!view) return std::unexpected(ANEMemoryError::invalidShape);
    return std::move(*view);
}

std::expected<MLMultiArray::Pointer, ANEMemoryError> convertToFloat16(const MLMultiArray& source)
{
    if (source.dataType() != MLMultiArrayDataType::float32) return std::unexpected(ANEMemoryError::unsupportedDataType);
    auto converted = createAlignedArray(source.shape(), MLMultiArrayDataType::float16, false);
    if (!converted) return std::unexpected(converted.error());
    MLMultiArray& destination = **converted;
    if (source.strides() == destination.strides()) {
        // Same layout: one pass over the elements' positions.
        const auto* in = static_cast<const float*>(source.dataPointer());
        auto* out = static_cast<std::uint16_t*>(destination.dataPointer());
        for (std::int64_t i = 0; i < source.count(); ++i) {
            const std::int64_t at = source.elementOffset(i);
            out[at] = floatToHalf(in[at]);
        }
    } else {
        for (std::int64_t i = 0; i < source.count(); ++i) destination.setValue(i, source[i]);
    }
    return converted;
}

void strideAwareCopy(const MLMultiArray& source, MLMultiArray& destination)
{
    assert(source.shape() == destination.shape() && source.dataType() == destination.dataType());
    assert(source.strides().empty() || (source.strides().back() == 1 && destination.strides().back() == 1));
    const std::size_t n = source.shape().size();
    if (n == 0) return;
    const std::size_t size = getElementSize(source.dataType());
    const auto& shape = source.shape();
    if (source.strides() == destination.strides()) {
        std::memcpy(destination.dataPointer(), source.dataPointer(),
                    static_cast<std::size_t>(source.strides()[0] * shape[0]) * size);
        return;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(shape[n - 1]) * size;
    if (n == 1) {
        std::memcpy(destination.dataPointer(), source.dataPointer(), rowBytes);
        return;
    }
    // An odometer over the leading n−1 dimensions, the last of them turning fastest.
    std::vector<std::int64_t> index(n - 1, 0);
    for (std::int64_t dimension : shape) {
        if (dimension == 0) return;
    }
    const auto* in = static_cast<const std::byte*>(source.dataPointer());
    auto* out = static_cast<std::byte*>(destination.dataPointer());
    while (true) {
        std::int64_t sourceOffset = 0;
        std::int64_t destinationOffset = 0;
        for (std::size_t d = 0; d + 1 < n; ++d) {
            sourceOffset += index[d] * source.strides()[d];
            destinationOffset += index[d] * destination.strides()[d];
        }
        std::memcpy(out + destinationOffset * static_cast<std::int64_t>(size),
                    in + sourceOffset * static_cast<std::int64_t>(size), rowBytes);
        std::size_t d = n - 1;
        while (d-- > 0) {
            if (++index[d] < shape[d]) break;
            index[d] = 0;
        }
        if (d == static_cast<std::size_t>(-1)) return;
    }
}

}  // namespace ANEMemoryUtils

}  // namespace vocalbrook
