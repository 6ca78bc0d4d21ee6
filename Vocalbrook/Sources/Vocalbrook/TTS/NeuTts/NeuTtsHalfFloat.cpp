#include "NeuTtsHalfFloat.h"

#include <Vocalbrook/Shared/MLMultiArray.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vocalbrook::NeuTtsHalfFloat {

namespace {

#if defined(__x86_64__)
// F16C rounds to nearest even, as floatToHalf does, so both paths give the same bits.
__attribute__((target("avx,f16c"))) void toHalvesF16C(const float* in, std::uint16_t* out, std::int64_t count) noexcept
{
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i halves = _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), halves);
    }
    for (; i < count; ++i) out[i] = floatToHalf(in[i]);
}

__attribute__((target("avx,f16c"))) void toFloatsF16C(const std::uint16_t* in, float* out, std::int64_t count) noexcept
{
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(halves));
    }
    for (; i < count; ++i) out[i] = halfToFloat(in[i]);
}

bool hasF16C() noexcept
{
    static const bool supported = __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c");
    return supported;
}
#endif

}  // namespace

void toHalves(const float* in, std::uint16_t* out, std::int64_t count) noexcept
{
#if defined(__x86_64__)
    if (hasF16C()) return toHalvesF16C(in, out, count);
#endif
    for (std::int64_t i = 0; i < count; ++i) out[i] = floatToHalf(in[i]);
}

void toFloats(const std::uint16_t* in, float* out, std::int64_t count) noexcept
{
#if defined(__x86_64__)
    if (hasF16C()) return toFloatsF16C(in, out, count);
#endif
    for (std::int64_t i = 0; i < count; ++i) out[i] = halfToFloat(in[i]);
}

}  // namespace vocalbrook::NeuTtsHalfFloat
