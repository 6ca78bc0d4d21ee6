#pragma once

#include "MLMultiArray.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <vector>

namespace vocalbrook {

enum class ANEMemoryError {
    allocationFailed,
    invalidShape,  // also an array the shape and strides cannot describe
    unsupportedDataType,
};

std::string_view toString(ANEMemoryError error) noexcept;
std::ostream& operator<<(std::ostream& os, ANEMemoryError error);

// Arrays on 64-byte aligned memory with innermost rows padded to 16 elements, views into existing
// arrays without copying, Float16 conversion and copies between arrays of different strides.
namespace ANEMemoryUtils {

inline constexpr std::size_t aneAlignment = 64;
inline constexpr std::int64_t aneTileSize = 16;

// stride[n−1] = 1; stride[n−2] = s[n−1] raised to a multiple of 16; stride[i] = stride[i+1] × s[i+1].
std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape);
std::size_t getElementSize(MLMultiArrayDataType type) noexcept;
// The bytes createAlignedArray allocates: the span in bytes raised to a multiple of 64, at least 64.
std::size_t alignedAllocationSize(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type);

std::expected<MLMultiArray::Pointer, ANEMemoryError> createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                        MLMultiArrayDataType dataType, bool zeroClear);

// A view that shares the source's memory from element `offset` on; it keeps the source alive.
std::expected<MLMultiArray::Pointer, ANEMemoryError>
createZeroCopyView(const MLMultiArray::Pointer& source, std::int64_t offset, const std::vector<std::int64_t>& shape,
                   const std::optional<std::vector<std::int64_t>>& strides = std::nullopt);

std::expected<MLMultiArray::Pointer, ANEMemoryError> convertToFloat16(const MLMultiArray& source);

// Same shape, same type and an innermost stride of 1 on both sides are the caller's promise.
void strideAwareCopy(const MLMultiArray& source, MLMultiArray& destination);

}  // namespace ANEMemoryUtils

}  // namespace vocalbrook
