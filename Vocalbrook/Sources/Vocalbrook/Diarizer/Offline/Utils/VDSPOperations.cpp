#include "VDSPOperations.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vocalbrook::VDSPOperations {

std::vector<float> l2Normalize(std::span<const float> vector)
{
    if (vector.empty()) return {};
    float squares = 0.0f;
    for (const float value : vector) squares += value * value;
    const float scale = 1.0f / std::max(std::sqrt(squares), 1e-12f);
    std::vector<float> result(vector.begin(), vector.end());
    for (float& value : result) value *= scale;
    return result;
}

float logSumExp(std::span<const float> values)
{
    if (values.empty()) return -std::numeric_limits<float>::infinity();
    const float maximum = *std::max_element(values.begin(), values.end());
    float sum = 0.0f;
    for (const float value : values) sum += std::exp(value - maximum);
    return maximum + std::log(sum);
}

}  // namespace vocalbrook::VDSPOperations
