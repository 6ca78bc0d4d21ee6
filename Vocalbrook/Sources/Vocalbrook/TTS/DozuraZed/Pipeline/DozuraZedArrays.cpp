#include "Vocalbrook/TTS/DozuraZed/Pipeline/DozuraZedArrays.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vocalbrook::DozuraZedArrays {

namespace {

// Element-wise in row-major order: the path for strided arrays and other element types.
void genericCopy(const MLMultiArray& source, MLMultiArray& target, std::int64_t n) noexcept
{
    for (std::int64_t i = 0; i < n; ++i) target.setValue(i, static_cast<double>(static_cast<float>(source[i])));
}

#if defined(__x86_64__)
// The processor's own conversion, eight values at a time; it rounds to nearest even as the
// portable one does. The last few values take the portable path.
__attribute__((target("avx,f16c"))) void halvesToFloatsF16C(const std::uint16_t* in, float* out, std::int64_t n) noexcept
{
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(halves));
    }
    for (; i < n; ++i) out[i] = halfToFloat(in[i]);
}

__attribute__((target("avx,f16c"))) void floatsToHalvesF16C(const float* in, std::uint16_t* out, std::int64_t n) noexcept
{
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i halves = _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), halves);
    }
    for (; i < n; ++i) out[i] = floatToHalf(in[i]);
}

bool hasF16C() noexcept
{
    static const bool supported = __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c");
    return supported;
}
#endif

void halvesToFloats(const std::uint16_t* in, float* out, std::int64_t n) noexcept
{
#if defined(__x86_64__)
    if (hasF16C()) return halvesToFloatsF16C(in, out, n);
#endif
    for (std::int64_t i = 0; i < n; ++i) out[i] = halfToFloat(in[i]);
}

void floatsToHalves(const float* in, std::uint16_t* out, std::int64_t n) noexcept
{
#if defined(__x86_64__)
    if (hasF16C()) return floatsToHalvesF16C(in, out, n);
#endif
    for (std::int64_t i = 0; i < n; ++i) out[i] = floatToHalf(in[i]);
}

// Large buffers go back here instead of to the system and serve the next array of the same size:
// a 2,000-frame request fills about 15 MiB of stage arrays, and every fresh page costs a fault,
// which made up most of a synthesis's time outside the models. Held memory is capped.
class BufferRecycler {
public:
    static constexpr std::size_t minimumBytes = 256 * 1024;
    static constexpr std::size_t capacityBytes = 64 * 1024 * 1024;

    BufferRecycler() = default;
    BufferRecycler(const BufferRecycler&) = delete;
    BufferRecycler& operator=(const BufferRecycler&) = delete;
    ~BufferRecycler()
    {
        for (const auto& entry : m_free) std::free(entry.second);
    }

    unsigned char* take(std::size_t bytes)
    {
        if (bytes >= minimumBytes) {
            const std::lock_guard lock(m_lock);
            if (const auto found = m_free.find(bytes); found != m_free.end()) {
                unsigned char* memory = found->second;
                m_free.erase(found);
                m_held -= bytes;
                return memory;
            }
        }
        return static_cast<unsigned char*>(std::aligned_alloc(alignment, bytes));
    }

    void give(void* memory, std::size_t bytes)
    {
        if (bytes >= minimumBytes) {
            const std::lock_guard lock(m_lock);
            if (m_held + bytes <= capacityBytes) {
                m_free.emplace(bytes, static_cast<unsigned char*>(memory));
                m_held += bytes;
                return;
            }
        }
        std::free(memory);
    }

private:
    std::mutex m_lock;
    std::multimap<std::size_t, unsigned char*> m_free;
    std::size_t m_held = 0;
};

// Arrays keep the recycler alive, so one released after the process's statics still has it.
const std::shared_ptr<BufferRecycler>& recycler()
{
    static const auto shared = std::make_shared<BufferRecycler>();
    return shared;
}

// The padded, aligned array; `zeroData` false leaves the data bytes for the caller, who writes
// every one of them (only the spare bytes are zeroed then).
std::expected<MLMultiArray::Pointer, MLModelError> paddedArray(const std::vector<std::int64_t>& shape,
                                                               MLMultiArrayDataType dataType, bool zeroData)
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
    std::shared_ptr<BufferRecycler> buffers = recycler();
    unsigned char* memory = buffers->take(allocation);
    if (memory == nullptr) {
        return std::unexpected(MLModelError{MLModelError::Kind::allocationFailed, shapeText(shape)});
    }
    const std::size_t from = zeroData ? 0 : dataBytes;
    std::memset(memory + from, 0, allocation - from);
    return MLMultiArray::wrap(memory, shape, dataType, MLMultiArray::contiguousStrides(shape),
                              [buffers = std::move(buffers), allocation](void* pointer) {
                                  buffers->give(pointer, allocation);
                              });
}

std::expected<MLMultiArray::Pointer, MLModelError> converted(const std::vector<std::int64_t>& shape,
                                                             const MLMultiArray& source,
                                                             MLMultiArrayDataType targetType)
{
    // An empty source shape still holds its one element.
    const std::int64_t n = std::min(count(shape), count(source.shape()));
    auto target = paddedArray(shape, targetType, n < count(shape));
    if (!target) return target;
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
    return paddedArray(shape, dataType, true);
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
    if (n > 0 && isContiguous(array) && array.dataType() == MLMultiArrayDataType::float32) {
        // Copied in one pass: a zero fill first would write the whole waveform twice.
        const auto* data = static_cast<const float*>(array.dataPointer());
        return std::vector<float>(data, data + n);
    }
    std::vector<float> values(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    if (values.empty()) return values;
    if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float16) {
        halvesToFloats(static_cast<const std::uint16_t*>(array.dataPointer()), values.data(), n);
    } else {
        for (std::int64_t i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array[i]);
    }
    return values;
}

}  // namespace vocalbrook::DozuraZedArrays
