#pragma once

#include "MLModelError.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vocalbrook {

// Element types of a multi-array, with the numeric codes model descriptions and callers use.
enum class MLMultiArrayDataType : std::int32_t {
    float16 = 65552,
    float32 = 65568,
    float64 = 65600,  // "double"
    int32 = 131104,
};

std::string_view toString(MLMultiArrayDataType type) noexcept;  // "float16", "float32", "float64", "int32"
std::ostream& operator<<(std::ostream& os, MLMultiArrayDataType type);
std::size_t elementSize(MLMultiArrayDataType type) noexcept;  // 2, 4, 8, 4

// IEEE binary16 <-> binary32, rounding to the nearest half (ties to even).
std::uint16_t floatToHalf(float value) noexcept;
float halfToFloat(std::uint16_t bits) noexcept;

// A multi-dimensional array over memory: a data pointer (the element at index 0 … 0), a shape,
// signed strides in elements and an element type. Arrays are shared by reference
// (std::shared_ptr<MLMultiArray>): a pool or a cache hands out the very same array.
// The memory is owned by the array (made here, or wrapped with a deallocator) or borrowed from
// another array or owner, which the array then keeps alive.
class MLMultiArray {
public:
    using Deallocator = std::function<void(void*)>;
    using Pointer = std::shared_ptr<MLMultiArray>;

    // A new zeroed array with dense row-major strides, on 64-byte aligned memory.
    static std::expected<Pointer, MLModelError> make(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType);

    // An array over `data` with the given strides; `deallocator` (may be empty) frees the memory
    // when the array goes.
    static std::expected<Pointer, MLModelError> wrap(void* data, std::vector<std::int64_t> shape,
                                                     MLMultiArrayDataType dataType, std::vector<std::int64_t> strides,
                                                     Deallocator deallocator);

    // An array over memory that `owner` keeps alive (for example another array's storage).
    static std::expected<Pointer, MLModelError> view(std::shared_ptr<void> owner, void* data,
                                                     std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                                                     std::vector<std::int64_t> strides);

    MLMultiArray(const MLMultiArray&) = delete;
    MLMultiArray& operator=(const MLMultiArray&) = delete;

    void* dataPointer() const noexcept { return m_data; }
    const std::vector<std::int64_t>& shape() const noexcept { return m_shape; }
    const std::vector<std::int64_t>& strides() const noexcept { return m_strides; }
    MLMultiArrayDataType dataType() const noexcept { return m_dataType; }
    std::int64_t count() const noexcept { return m_count; }  // 0 for an empty shape
    std::size_t elementSize() const noexcept { return vocalbrook::elementSize(m_dataType); }
    const std::shared_ptr<void>& storage() const noexcept { return m_storage; }

    // Dense row-major: the strides a tightly packed array of this shape has.
    bool isContiguous() const noexcept;
    bool hasNegativeStrides() const noexcept;
    // Bytes from the lowest to the highest element, both included; count × element size for a
    // dense array.
    std::size_t byteLength() const noexcept;

    // Elements by row-major position 0 … count−1 (the platform's element subscript), as doubles.
    double operator[](std::int64_t linearIndex) const noexcept;
    void setValue(std::int64_t linearIndex, double value) noexcept;
    // Element offset, in elements from the data pointer, of a row-major position.
    std::int64_t elementOffset(std::int64_t linearIndex) const noexcept;

    // Every element set to `value`: one fill of the bytes when the array is dense (except a
    // non-zero value in a Float16 array), else element by element.
    void resetData(double value) noexcept;
    // This array takes the source's values: one block copy when type, shape and strides agree
    // and the array is dense, else element by element in row-major order.
    void copyData(const MLMultiArray& source) noexcept;
    // Reads the first and the last element.
    void prefetchToNeuralEngine() const noexcept;

    // Row-major strides of a dense array of this shape.
    static std::vector<std::int64_t> contiguousStrides(const std::vector<std::int64_t>& shape);

private:
    MLMultiArray(std::shared_ptr<void> storage, void* data, std::vector<std::int64_t> shape,
                 MLMultiArrayDataType dataType, std::vector<std::int64_t> strides, std::int64_t count);

    static std::expected<std::int64_t, MLModelError> validate(const void* data, const std::vector<std::int64_t>& shape,
                                                              const std::vector<std::int64_t>& strides);

    std::shared_ptr<void> m_storage;
    void* m_data = nullptr;
    std::vector<std::int64_t> m_shape;
    MLMultiArrayDataType m_dataType = MLMultiArrayDataType::float32;
    std::vector<std::int64_t> m_strides;
    std::int64_t m_count = 0;
};

}  // namespace vocalbrook
