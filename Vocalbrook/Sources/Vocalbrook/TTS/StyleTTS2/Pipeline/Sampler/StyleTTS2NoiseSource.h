#pragma once

#include <cstdint>
#include <vector>

namespace vocalbrook {

// The sampler's Gaussian noise: SplitMix64 feeding the cosine half of Box–Muller. Its sequence
// for a seed is part of the engine's output: the same seed gives the same voice sample.
struct StyleTTS2NoiseSource {
    static constexpr std::uint64_t defaultSeed = 0xDEADBEEFCAFEBABEULL;

    std::uint64_t state = defaultSeed;

    // Seed 0 stands for the default seed.
    explicit StyleTTS2NoiseSource(std::uint64_t seed) noexcept : state(seed == 0 ? defaultSeed : seed) {}

    float nextGaussian() noexcept;
    // `count` draws in order; a count below 1 gives none.
    std::vector<float> nextGaussianArray(std::int64_t count);
};

namespace StyleTTS2DiffusionSchedule {

// Karras noise levels from sigmaMax down to sigmaMin, then 0: numSteps + 1 values. Fewer than
// two steps give an empty list.
std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);

}  // namespace StyleTTS2DiffusionSchedule

}  // namespace vocalbrook
