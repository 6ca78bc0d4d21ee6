#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vocalbrook {

// Joins the tokens of two overlapping windows: the longest run shared by the last `windowTokens`
// of `prefix` and the first `windowTokens` of `suffix` is kept once (the first such run on a
// tie), and `suffix` goes on after it. A run shorter than `minMatch` is no overlap, and the whole
// of `suffix` follows.
std::vector<std::int32_t> mergeTokenStreams(const std::vector<std::int32_t>& prefix, const std::vector<std::int32_t>& suffix,
                                            std::size_t windowTokens, std::size_t minMatch);

}  // namespace vocalbrook
