#pragma once

#include <span>
#include <vector>

namespace vocalbrook::VDSPOperations {

// v / max(‖v‖, 1e-12) in single precision: an empty vector stays empty, a zero vector stays zero.
std::vector<float> l2Normalize(std::span<const float> vector);

// m + ln Σ exp(x − m) with m the maximum, so large values do not overflow; −∞ for no values.
float logSumExp(std::span<const float> values);

}  // namespace vocalbrook::VDSPOperations
