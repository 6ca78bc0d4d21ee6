#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vocalbrook::HungarianAssignment {

// The cost of a reduced cost that has not been reached: 2^61 − 1.
inline constexpr std::int64_t infinity = (std::int64_t{1} << 61) - 1;

// For each row of the n × n row-major cost matrix, its column in an assignment of least total cost
// (shortest augmenting paths with potentials, in exact 64-bit integers). `costSquare` holds at
// least n·n values, small enough that potentials never overflow.
std::vector<std::int64_t> solve(std::span<const std::int64_t> costSquare, std::int64_t n);

// For each row, its column in an assignment of greatest total score, or −1. Rows must be of equal
// length; NaN and ±∞ count below every finite score.
std::vector<std::int64_t> maxScoreAssignment(const std::vector<std::vector<double>>& scores);

}  // namespace vocalbrook::HungarianAssignment
