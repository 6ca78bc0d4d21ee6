#pragma once

#include "Vocalbrook/Shared/MLModelError.h"
#include "Vocalbrook/Shared/MLMultiArray.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

// The arrays the Kokoro stages read: contiguous, 64-byte aligned, zero-filled, with spare zero
// bytes after the data so a model may read past the end in place; and the copies between 16-bit
// and 32-bit floats that the stages hand each other. The count of a shape is the product of its
// dimensions, 1 for an empty shape; callers pass exactly that many values.
namespace vocalbrook::DozuraZedArrays {

inline constexpr std::size_t alignment = 64;
inline constexpr std::size_t spareBytes = 16384;

std::int64_t count(const std::vector<std::int64_t>& shape) noexcept;

// Dense row-major strides are required only on dimensions larger than 1.
bool isContiguous(const MLMultiArray& array) noexcept;

// Element size × count + 16,384 bytes, aligned and zeroed, row-major strides.
std::expected<MLMultiArray::Pointer, MLModelError> makeArray(const std::vector<std::int64_t>& shape,
                                                             MLMultiArrayDataType dataType);

std::expected<MLMultiArray::Pointer, MLModelError> int32Array(const std::vector<std::int64_t>& shape,
                                                              std::span<const std::int32_t> values);
std::expected<MLMultiArray::Pointer, MLModelError> float32Array(const std::vector<std::int64_t>& shape,
                                                                std::span<const float> values);
// Rounded to the nearest half, ties to even.
std::expected<MLMultiArray::Pointer, MLModelError> float16Array(const std::vector<std::int64_t>& shape,
                                                                std::span<const float> values);

// Copies of another array's values in the target type: a byte copy or one conversion when both
// sides are contiguous, element by element otherwise.
std::expected<MLMultiArray::Pointer, MLModelError> float16Array(const std::vector<std::int64_t>& shape,
                                                                const MLMultiArray& source);
std::expected<MLMultiArray::Pointer, MLModelError> float32Array(const std::vector<std::int64_t>& shape,
                                                                const MLMultiArray& source);

// The values in row-major order.
std::vector<float> readFloats(const MLMultiArray& array);

}  // namespace vocalbrook::DozuraZedArrays
