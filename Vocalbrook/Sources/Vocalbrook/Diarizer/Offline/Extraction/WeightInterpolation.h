#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vocalbrook::WeightInterpolation {

// Linear resampling of a per-frame mask with half-sample centres, e.g. [a, b] onto four frames
// gives [a, 0.75a + 0.25b, 0.25a + 0.75b, b]. Lengths ≥ 1 are the caller's promise.
struct InterpolationCoefficients {
    std::vector<std::int64_t> lowerIndices;
    std::vector<std::int64_t> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    std::int64_t maxIndex = 0;
    std::int64_t outputLength = 0;

    InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength);
    std::vector<float> interpolate(std::span<const float> values) const;
};

}  // namespace vocalbrook::WeightInterpolation
