#include "WeightInterpolation.h"

#include <algorithm>
#include <cmath>

namespace vocalbrook::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(std::int64_t inputLength, std::int64_t output)
    : outputLength(output)
{
    const float scale = static_cast<float>(output) / static_cast<float>(inputLength);
    const auto last = static_cast<float>(inputLength - 1);
    for (std::int64_t i = 0; i < output; ++i) {
        float source = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
        if (source > last) source = last;
        if (source <= 0) source = 0;
        const auto lower = static_cast<std::int64_t>(std::floor(source));
        const std::int64_t upper = std::min(lower + 1, inputLength - 1);
        const float upperWeight = source - static_cast<float>(lower);
        lowerIndices.push_back(lower);
        upperIndices.push_back(upper);
        lowerWeights.push_back(1.0f - upperWeight);
        upperWeights.push_back(upperWeight);
        maxIndex = std::max(maxIndex, upper);
    }
}

std::vector<float> InterpolationCoefficients::interpolate(std::span<const float> values) const
{
    if (values.empty() || static_cast<std::int64_t>(values.size()) <= maxIndex) return {};
    std::vector<float> output(static_cast<std::size_t>(outputLength));
    for (std::size_t i = 0; i < output.size(); ++i)
        output[i] = values[static_cast<std::size_t>(lowerIndices[i])] * lowerWeights[i]
            + values[static_cast<std::size_t>(upperIndices[i])] * upperWeights[i];
    return output;
}

}  // namespace vocalbrook::WeightInterpolation
