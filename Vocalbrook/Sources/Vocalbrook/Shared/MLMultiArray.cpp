#include "MLMultiArray.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

namespace vocalbrook {

namespace {

constexpr std::size_t arrayAlignment = 64;
// Arrays from this size on get memory of their own, in huge pages where the kernel offers them:
// first touching a large fresh block one small page at a time costs seconds on some machines.
constexpr std::size_t hugePageSize = std::size_t{2} << 20;

// Zeroed memory of at least `bytes`, aligned to a huge page, freed with munmap; nothing on failure.
std::shared_ptr<void> mapLargeBlock(std::size_t bytes, void*& aligned)
{
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * hugePageSize) return nullptr;
    const std::size_t rounded = (bytes + hugePageSize - 1) / hugePageSize * hugePageSize;
    const std::size_t length = rounded + hugePageSize;
    void* raw = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(raw);
    aligned = reinterpret_cast<void*>((address + hugePageSize - 1) / hugePageSize * hugePageSize);
    // Only advice: without transparent huge pages the block is ordinary memory.
    (void)madvise(aligned, rounded, MADV_HUGEPAGE);
    return std::shared_ptr<void>(raw, [length](void* pointer) { munmap(pointer, length); });
}

template <class T>
T load(const void* data, std::int64_t offset) noexcept
{
    T value;
    std::memcpy(&value, static_cast<const std::byte*>(data) + offset * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
    return value;
}

template <class T>
void store(void* data, std::int64_t offset, T value) noexcept
{
    std::memcpy(static_cast<std::byte*>(data) + offset * static_cast<std::int64_t>(sizeof(T)), &value, sizeof(T));
}

double readElement(const void* data, MLMultiArrayDataType type, std::int64_t offset) noexcept
{
    switch (type) {
    case MLMultiArrayDataType::float16: return halfToFloat(load<std::uint16_t>(data, offset));
    case MLMultiArrayDataType::float32: return load<float>(data, offset);
    case MLMultiArrayDataType::float64: return load<double>(data, offset);
    case MLMultiArrayDataType::int32: return load<std::int32_t>(data, offset);
    }
    return 0.0;
}

std::int32_t toInt32(double value) noexcept
{
    if (std::isnan(value)) return 0;
    const double clamped = std::clamp(value, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                      static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int32_t>(clamped);  // toward zero, as an integer value of a number
}

void writeElement(void* data, MLMultiArrayDataType type, std::int64_t offset, double value) noexcept
{
    switch (type) {
    case MLMultiArrayDataType::float16:
        store<std::uint16_t>(data, offset, floatToHalf(static_cast<float>(value)));
        return;
    case MLMultiArrayDataType::float32: store<float>(data, offset, static_cast<float>(value)); return;
    case MLMultiArrayDataType::float64: store<double>(data, offset, value); return;
    case MLMultiArrayDataType::int32: store<std::int32_t>(data, offset, toInt32(value)); return;
    }
}

}  // namespace

std::string_view toString(MLMultiArrayDataType type) noexcept
{
    switch (type) {
    case MLMultiArrayDataType::float16: return "float16";
    case MLMultiArrayDataType::float32: return "float32";
    case MLMultiArrayDataType::float64: return "float64";
    case MLMultiArrayDataType::int32: return "int32";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, MLMultiArrayDataType type)
{
    return os << toString(type);
}

std::size_t elementSize(MLMultiArrayDataType type) noexcept
{
    switch (type) {
    case MLMultiArrayDataType::float16: return 2;
    case MLMultiArrayDataType::float64: return 8;
    case MLMultiArrayDataType::float32:
    case MLMultiArrayDataType::int32: return 4;
    }
    return 4;
}

std::uint16_t floatToHalf(float value) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    std::uint32_t mantissa = bits & 0x007FFFFFu;
    const auto exponent = static_cast<std::int32_t>((bits >> 23) & 0xFFu);
    if (exponent == 0xFF) return static_cast<std::uint16_t>(sign | (mantissa ? 0x7E00u : 0x7C00u));
    const std::int32_t halfExponent = exponent - 127 + 15;
    if (halfExponent >= 0x1F) return static_cast<std::uint16_t>(sign | 0x7C00u);
    if (halfExponent <= 0) {
        if (halfExponent < -10) return sign;  // below half the smallest subnormal: zero
        mantissa |= 0x00800000u;
        const auto shift = static_cast<std::uint32_t>(14 - halfExponent);
        std::uint32_t halfMantissa = mantissa >> shift;
        const std::uint32_t remainder = mantissa & ((1u << shift) - 1u);
        const std::uint32_t halfway = 1u << (shift - 1);
        if (remainder > halfway || (remainder == halfway && (halfMantissa & 1u))) ++halfMantissa;
        return static_cast<std::uint16_t>(sign | halfMantissa);
    }
    const std::uint32_t halfMantissa = mantissa >> 13;
    const std::uint32_t remainder = mantissa & 0x1FFFu;
    auto half = static_cast<std::uint32_t>(sign) | (static_cast<std::uint32_t>(halfExponent) << 10) | halfMantissa;
    if (remainder > 0x1000u || (remainder == 0x1000u && (halfMantissa & 1u))) ++half;  // a carry rounds up to infinity
    return static_cast<std::uint16_t>(half);
}

float halfToFloat(std::uint16_t bits) noexcept
{
    const std::uint32_t sign = (static_cast<std::uint32_t>(bits) & 0x8000u) << 16;
    const std::uint32_t exponent = (bits >> 10) & 0x1Fu;
    const std::uint32_t mantissa = bits & 0x3FFu;
    if (exponent == 0) {
        const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
        return sign ? -magnitude : magnitude;
    }
    std::uint32_t result;
    if (exponent == 31) {
        result = sign | 0x7F800000u | (mantissa << 13);
    } else {
        result = sign | ((exponent - 15 + 127) << 23) | (mantissa << 13);
    }
    float value;
    std::memcpy(&value, &result, sizeof value);
    return value;
}

std::vector<std::int64_t> MLMultiArray::contiguousStrides(const std::vector<std::int64_t>& shape)
{
    std::vector<std::int64_t> strides(shape.size(), 1);
    for (std::size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * std::max<std::int64_t>(shape[i], 1);
    return strides;
}

MLMultiArray::MLMultiArray(std::shared_ptr<void> storage, void* data, std::vector<std::int64_t> shape,
                           MLMultiArrayDataType dataType, std::vector<std::int64_t> strides, std::int64_t count)
    : m_storage(std::move(storage)), m_data(data), m_shape(std::move(shape)), m_dataType(dataType),
      m_strides(std::move(strides)), m_count(count)
{
}

std::expected<std::int64_t, MLModelError> MLMultiArray::validate(const void* data,
                                                                 const std::vector<std::int64_t>& shape,
                                                                 const std::vector<std::int64_t>& strides)
{
    if (shape.size() != strides.size()) {
        return std::unexpected(MLModelError{MLModelError::Kind::invalidArray, "shape and strides differ in rank"});
    }
    std::int64_t count = shape.empty() ? 0 : 1;
    for (const std::int64_t dimension : shape) {
        if (dimension < 0) return std::unexpected(MLModelError{MLModelError::Kind::invalidArray, "negative dimension"});
        count *= dimension;
    }
    if (count > 0 && data == nullptr)
        return std::unexpected(MLModelError{MLModelError::Kind::invalidArray, "no memory"});
    return count;
}

std::expected<MLMultiArray::Pointer, MLModelError> MLMultiArray::make(std::vector<std::int64_t> shape,
                                                                      MLMultiArrayDataType dataType)
{
    std::vector<std::int64_t> strides = contiguousStrides(shape);
    std::int64_t count = shape.empty() ? 0 : 1;
    for (const std::int64_t dimension : shape) {
        if (dimension < 0) return std::unexpected(MLModelError{MLModelError::Kind::invalidArray, "negative dimension"});
        count *= dimension;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * vocalbrook::elementSize(dataType);
    const std::size_t allocation
        = std::max<std::size_t>((bytes + arrayAlignment - 1) / arrayAlignment * arrayAlignment, arrayAlignment);
    if (allocation >= hugePageSize) {
        void* memory = nullptr;
        auto storage = mapLargeBlock(allocation, memory);
        if (!storage) {
            return std::unexpected(
                MLModelError{MLModelError::Kind::allocationFailed, std::to_string(allocation) + " bytes"});
        }
        return Pointer(
            new MLMultiArray(std::move(storage), memory, std::move(shape), dataType, std::move(strides), count));
    }
    // calloc, not an aligned allocation and a memset: a large block comes fresh from the system
    // already zero, so its pages are first touched by whoever fills the array, not twice.
    void* block = allocation <= std::numeric_limits<std::size_t>::max() - arrayAlignment
                      ? std::calloc(allocation + arrayAlignment, 1)
                      : nullptr;
    if (block == nullptr) {
        return std::unexpected(
            MLModelError{MLModelError::Kind::allocationFailed, std::to_string(allocation) + " bytes"});
    }
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    void* memory = reinterpret_cast<void*>((address + arrayAlignment - 1) / arrayAlignment * arrayAlignment);
    std::shared_ptr<void> storage(block, [](void* pointer) { std::free(pointer); });
    return Pointer(new MLMultiArray(std::move(storage), memory, std::move(shape), dataType, std::move(strides), count));
}

std::expected<MLMultiArray::Pointer, MLModelError> MLMultiArray::wrap(void* data, std::vector<std::int64_t> shape,
                                                                      MLMultiArrayDataType dataType,
                                                                      std::vector<std::int64_t> strides,
                                                                      Deallocator deallocator)
{
    const auto count = validate(data, shape, strides);
    if (!count) {
        if (deallocator && data) deallocator(data);  // the array would have owned it
        return std::unexpected(count.error());
    }
    std::shared_ptr<void> storage;
    if (deallocator) storage = std::shared_ptr<void>(data, std::move(deallocator));
    return Pointer(new MLMultiArray(std::move(storage), data, std::move(shape), dataType, std::move(strides), *count));
}

std::expected<MLMultiArray::Pointer, MLModelError> MLMultiArray::view(std::shared_ptr<void> owner, void* data,
                                                                      std::vector<std::int64_t> shape,
                                                                      MLMultiArrayDataType dataType,
                                                                      std::vector<std::int64_t> strides)
{
    const auto count = validate(data, shape, strides);
    if (!count) return std::unexpected(count.error());
    return Pointer(new MLMultiArray(std::move(owner), data, std::move(shape), dataType, std::move(strides), *count));
}

bool MLMultiArray::isContiguous() const noexcept
{
    if (m_count <= 1) return true;
    std::int64_t expected = 1;
    for (std::size_t i = m_shape.size(); i-- > 0;) {
        if (m_shape[i] != 1 && m_strides[i] != expected) return false;
        expected *= m_shape[i];
    }
    return true;
}

bool MLMultiArray::hasNegativeStrides() const noexcept
{
    return std::any_of(m_strides.begin(), m_strides.end(), [](std::int64_t stride) { return stride < 0; });
}

std::size_t MLMultiArray::byteLength() const noexcept
{
    if (m_count == 0) return 0;
    std::int64_t extent = 1;
    for (std::size_t i = 0; i < m_shape.size(); ++i) extent += (m_shape[i] - 1) * std::abs(m_strides[i]);
    return static_cast<std::size_t>(extent) * elementSize();
}

std::int64_t MLMultiArray::elementOffset(std::int64_t linearIndex) const noexcept
{
    std::int64_t offset = 0;
    for (std::size_t i = m_shape.size(); i-- > 0;) {
        const std::int64_t dimension = std::max<std::int64_t>(m_shape[i], 1);
        offset += (linearIndex % dimension) * m_strides[i];
        linearIndex /= dimension;
    }
    return offset;
}

double MLMultiArray::operator[](std::int64_t linearIndex) const noexcept
{
    return readElement(m_data, m_dataType, elementOffset(linearIndex));
}

void MLMultiArray::setValue(std::int64_t linearIndex, double value) noexcept
{
    writeElement(m_data, m_dataType, elementOffset(linearIndex), value);
}

void MLMultiArray::resetData(double value) noexcept
{
    const bool dense
        = isContiguous() && !hasNegativeStrides() && byteLength() == static_cast<std::size_t>(m_count) * elementSize();
    if (dense && value == 0.0) {
        if (m_count > 0) std::memset(m_data, 0, byteLength());
        return;
    }
    if (dense && m_dataType != MLMultiArrayDataType::float16) {
        switch (m_dataType) {
        case MLMultiArrayDataType::int32:
            std::fill_n(static_cast<std::int32_t*>(m_data), m_count, toInt32(value));
            return;
        case MLMultiArrayDataType::float64: std::fill_n(static_cast<double*>(m_data), m_count, value); return;
        case MLMultiArrayDataType::float32:
            std::fill_n(static_cast<float*>(m_data), m_count, static_cast<float>(value));
            return;
        case MLMultiArrayDataType::float16: break;
        }
    }
    for (std::int64_t i = 0; i < m_count; ++i) setValue(i, value);
}

void MLMultiArray::copyData(const MLMultiArray& source) noexcept
{
    if (source.m_dataType == m_dataType && source.m_shape == m_shape && source.m_strides == m_strides
        && !hasNegativeStrides() && byteLength() == static_cast<std::size_t>(m_count) * elementSize()) {
        if (m_count > 0) std::memcpy(m_data, source.m_data, byteLength());
        return;
    }
    const std::int64_t n = std::min(m_count, source.m_count);
    std::vector<double> values(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = source[i];
    for (std::int64_t i = 0; i < n; ++i) setValue(i, values[static_cast<std::size_t>(i)]);
}

void MLMultiArray::prefetchToNeuralEngine() const noexcept
{
    if (m_count <= 0) return;
    [[maybe_unused]] volatile double first = (*this)[0];
    [[maybe_unused]] volatile double last = (*this)[m_count - 1];
}

}  // namespace vocalbrook
