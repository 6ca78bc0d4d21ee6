#include "Vocalbrook/TTS/DozuraZed/Pipeline/DozuraZedArrays.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vocalbrook::DozuraZedArrays {

namespace {

// Element-wise in row-major order: the path for strided arrays and other element types.
void genericCopy(const MLMultiArray& source, MLMultiArray& target, std::int64_t n) noexcept
{
    for (std::int64_t i = 0; i < n; ++i) target.setValue(i, static_cast<double>(static_cast<float>(source[i])));
}

void halvesToFloats(const std::uint16_t* in, float* out, std::int64_t n) noexcept
{
    for (std::int64_t i = 0; i < n; ++i) out[i] = halfToFloat(in[i]);
}

void floatsToHalves(const float* in, std::uint16_t* out, std::int64_t n) noexcept
{
    for (std::int64_t i = 0; i < n; ++i) out[i] = floatToHalf(in[i]);
}

std::expected<MLMultiArray::Pointer, MLModelError> converted(const std::vector<std::int64_t>& shape,
                                                             const MLMultiArray& source,
                                                             MLMultiArrayDataType targetType)
{
    auto target = makeArray(shape, targetType);
    if (!target) return target;
    // An empty source shape still holds its one element.
    const std::int64_t n = std::min(count(shape), count(source.shape()));
    MLMultiArray& out = **target;
    if (n <= 0) return target;
    if (!isContiguous(source) || !isContiguous(out)) {
        genericCopy(source, out, n);
    } else if (source.dataType() == targetType) {
        std::memcpy(out.dataPointer(), source.dataPointer(), static_cast<std::size_t>(n) * out.elementSize());
    } else if (source.dataType() == MLMultiArrayDataType::float32 && targetType == MLMultiArrayDataType::float16) {
        floatsToHalves(static_cast<const float*>(source.dataPointer()),
                       static_cast<std::uint16_t*>(out.dataPointer()), n);
    } else if (source.dataType() == MLMultiArrayDataType::float16 && targetType == MLMultiArrayDataType::float32) {
        halvesToFloats(static_cast<const std::uint16_t*>(source.dataPointer()), static_cast<float*>(out.dataPointer()),
                       n);
    } else {
        genericCopy(source, out, n);
    }
    return target;
}

}  // namespace

std::int64_t count(const std::vector<std::int64_t>& shape) noexcept
{
    std::int64_t n = 1;
    for (const std::int64_t dimension : shape) n *= dimension;
    return n;
}

bool isContiguous(const MLMultiArray& array) noexcept
{
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (shape[i] > 1 && strides[i] != expected) return false;
        expected *= shape[i] > 1 ? shape[i] : 1;
    }
    return true;
}

std::expected<MLMultiArray::Pointer, MLModelError> makeArray(const std::vector<std::int64_t>& shape,
                                                             MLMultiArrayDataType dataType)
{
    for (const std::int64_t dimension : shape) {
        if (dimension < 0) {
            return std::unexpected(MLModelError{MLModelError::Kind::invalidArray,
                                                "negative dimension in " + shapeText(shape)});
        }
    }
    const std::size_t dataBytes = static_cast<std::size_t>(count(shape)) * elementSize(dataType);
    // aligned_alloc wants a multiple of the alignment.
    const std::size_t allocation = (dataBytes + spareBytes + alignment - 1) / alignment * alignment;
    void* memory = std::aligned_alloc(alignment, allocation);
    if (memory == nullptr) {
        return std::unexpected(MLModelError{MLModelError::Kind::allocationFailed, shapeText(shape)});
    }
    std::memset(memory, 0, allocation);
    return MLMultiArray::wrap(memory, shape, dataType, MLMultiArray::contiguousStrides(shape),
                              [](void* pointer) { std::free(pointer); });
}

std::expected<MLMultiArray::Pointer, MLModelError> int32Array(const std::vector<std::int64_t>& shape,
                                                              std::span<const std::int32_t> values)
{
    auto array = makeArray(shape, MLMultiArrayDataType::int32);
    if (array && !values.empty()) {
        std::memcpy((*array)->dataPointer(), values.data(),
                    std::min<std::size_t>(values.size(), static_cast<std::size_t>(count(shape))) * sizeof(std::int32_t));
    }
    return array;
}

std::expected<MLMultiArray::Pointer, MLModelError> float32Array(const std::vector<std::int64_t>& shape,
                                                                std::span<const float> values)
{
    auto array = makeArray(shape, MLMultiArrayDataType::float32);
    if (array && !values.empty()) {
        std::memcpy((*array)->dataPointer(), values.data(),
                    std::min<std::size_t>(values.size(), static_cast<std::size_t>(count(shape))) * sizeof(float));
    }
    return array;
}

std::expected<MLMultiArray::Pointer, MLModelError> float16Array(const std::vector<std::int64_t>& shape,
                                                                std::span<const float> values)
{
    auto array = makeArray(shape, MLMultiArrayDataType::float16);
    if (array) {
        const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(values.size()), count(shape));
        floatsToHalves(values.data(), static_cast<std::uint16_t*>((*array)->dataPointer()), n);
    }
    return array;
}

std::expected<MLMultiArray::Pointer, MLModelError> float16Array(const std::vector<std::int64_t>& shape,
                                                                const MLMultiArray& source)
{
    return converted(shape, source, MLMultiArrayDataType::float16);
}

std::expected<MLMultiArray::Pointer, MLModelError> float32Array(const std::vector<std::int64_t>& shape,
                                                                const MLMultiArray& source)
{
    return converted(shape, source, MLMultiArrayDataType::float32);
}

std::vector<float> readFloats(const MLMultiArray& array)
{
    const std::int64_t n = array.shape().empty() ? (array.dataPointer() != nullptr ? 1 : 0) : array.count();
    std::vector<float> values(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    if (values.empty()) return values;
    if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float32) {
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    } else if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float16) {
        halvesToFloats(static_cast<const std::uint16_t*>(array.dataPointer()), values.data(), n);
    } else {
        for (std::int64_t i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array[i]);
    }
    return values;
}

}  // namespace vocalbrook::DozuraZedArrays
