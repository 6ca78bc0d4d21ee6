#pragma once

#include <cstdint>

namespace vocalbrook {

// The seeded generator every random draw of a synthesis comes from. One synthesis owns one value
// and passes it by reference, so its numbers form one stream in the order consumers draw.
struct SplitMix64 {
    std::uint64_t state = 0;

    explicit SplitMix64(std::uint64_t seed) noexcept : state(seed) {}

    std::uint64_t next() noexcept
    {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31U);
    }

    // In [0, 1): the top 53 bits.
    double nextUniform() noexcept { return static_cast<double>(next() >> 11U) * 0x1.0p-53; }

    // Standard normal from two uniforms (Box–Muller, cosine branch); a zero first uniform is
    // raised to 1e-12 so the logarithm stays finite.
    double nextGaussian() noexcept;
};

}  // namespace vocalbrook
