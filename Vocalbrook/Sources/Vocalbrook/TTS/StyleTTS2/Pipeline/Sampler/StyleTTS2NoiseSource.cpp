#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.h"

#include <cmath>
#include <limits>

namespace vocalbrook {

namespace {

constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ULL;

constexpr std::uint64_t mix(std::uint64_t z) noexcept
{
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31U);
}

double unit(std::uint64_t bits) noexcept
{
    const double value = static_cast<double>(bits >> 11U) * 0x1.0p-53;
    // Zero would make the logarithm infinite; the smallest normal double keeps the radius finite.
    return value == 0.0 ? std::numeric_limits<double>::min() : value;
}

}  // namespace

float StyleTTS2NoiseSource::nextGaussian() noexcept
{
    const std::uint64_t s = state;
    state = s + 2U * kGamma;
    const double u1 = unit(mix(s + kGamma));
    const double u2 = unit(mix(s + 2U * kGamma));
    const double radius = std::sqrt(-2.0 * std::log(u1));
    const double angle = 6.283185307179586 * u2;
    return static_cast<float>(radius * std::cos(angle));
}

std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(std::int64_t count)
{
    std::vector<float> values;
    if (count <= 0) return values;
    values.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) values.push_back(nextGaussian());
    return values;
}

std::vector<double> StyleTTS2DiffusionSchedule::karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho)
{
    std::vector<double> sigmas;
    if (numSteps < 2) return sigmas;
    const double a = std::pow(sigmaMax, 1.0 / rho);
    const double b = std::pow(sigmaMin, 1.0 / rho);
    sigmas.reserve(static_cast<std::size_t>(numSteps) + 1U);
    for (int i = 0; i < numSteps; ++i) {
        const double fraction = static_cast<double>(i) / static_cast<double>(numSteps - 1);
        sigmas.push_back(std::pow(a + fraction * (b - a), rho));
    }
    sigmas.push_back(0.0);
    return sigmas;
}

}  // namespace vocalbrook
