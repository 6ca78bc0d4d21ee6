#include "Vocalbrook/TTS/LuxTts/Pipeline/LuxTtsSolver.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vocalbrook::LuxTtsSolver {

std::optional<std::int64_t> featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount,
                                           std::int64_t textTokenCount, double speed) noexcept
{
    const double estimate = std::ceil(static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount)
                                      * static_cast<double>(textTokenCount) / speed);
    // 2^63 is the first double past the signed range.
    constexpr double limit = 9223372036854775808.0;
    if (!(estimate >= -limit && estimate < limit)) return std::nullopt;
    const auto generated = static_cast<std::int64_t>(estimate);
    if (generated > std::numeric_limits<std::int64_t>::max() - promptFrames) return std::nullopt;
    return promptFrames + generated;
}

std::vector<double> timeSteps(int numSteps, double tShift)
{
    std::vector<double> steps;
    steps.reserve(static_cast<std::size_t>(numSteps) + 1);
    for (int j = 0; j <= numSteps; ++j) {
        const double u = static_cast<double>(j) / static_cast<double>(numSteps);
        steps.push_back(tShift * u / ((tShift - 1.0) * u + 1.0));
    }
    return steps;
}

std::expected<std::vector<std::int64_t>, LuxTtsError> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength)
{
    const std::int64_t perToken = featuresLength / tokensCount;
    if (perToken < 1) return std::unexpected(LuxTtsError::degenerateDuration(featuresLength, tokensCount));
    std::vector<std::int64_t> index(static_cast<std::size_t>(featuresLength), tokensCount);
    for (std::int64_t i = 0; i < tokensCount; ++i) {
        std::fill_n(index.begin() + i * perToken, perToken, i);
    }
    return index;
}

std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur, double tNext,
                                      bool isLast)
{
    std::vector<double> next(x.size());
    for (std::size_t i = 0; i < x.size() && i < v.size(); ++i) {
        const double x1 = x[i] + (1.0 - tCur) * v[i];
        next[i] = isLast ? x1 : (1.0 - tNext) * (x[i] - tCur * v[i]) + tNext * x1;
    }
    return next;
}

void anchorEulerUpdateInPlace(std::span<float> x, std::span<const float> v, float tCur, float tNext, bool isLast) noexcept
{
    const std::size_t count = std::min(x.size(), v.size());
    const float toEnd = 1.0F - tCur;
    if (isLast) {
        for (std::size_t i = 0; i < count; ++i) x[i] += toEnd * v[i];
        return;
    }
    const float keep = 1.0F - tNext;
    for (std::size_t i = 0; i < count; ++i) {
        const float x1 = x[i] + toEnd * v[i];
        const float x0 = x[i] - tCur * v[i];
        x[i] = keep * x0 + tNext * x1;
    }
}

}  // namespace vocalbrook::LuxTtsSolver
