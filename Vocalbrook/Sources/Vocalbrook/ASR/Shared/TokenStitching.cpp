#include "TokenStitching.h"

#include <algorithm>

namespace vocalbrook {

std::vector<std::int32_t> mergeTokenStreams(const std::vector<std::int32_t>& prefix, const std::vector<std::int32_t>& suffix,
                                            std::size_t windowTokens, std::size_t minMatch)
{
    if (prefix.empty()) return suffix;
    if (suffix.empty()) return prefix;
    const std::size_t tailStart = prefix.size() > windowTokens ? prefix.size() - windowTokens : 0;
    const std::size_t tailLength = prefix.size() - tailStart;
    const std::size_t headLength = std::min(windowTokens, suffix.size());
    // Longest common substring, one row of the table at a time.
    std::size_t bestLength = 0;
    std::size_t cut = 0;
    std::vector<std::size_t> previous(headLength + 1, 0);
    std::vector<std::size_t> current(headLength + 1, 0);
    for (std::size_t i = 0; i < tailLength; ++i) {
        for (std::size_t j = 0; j < headLength; ++j) {
            current[j + 1] = prefix[tailStart + i] == suffix[j] ? previous[j] + 1 : 0;
            if (current[j + 1] > bestLength) {
                bestLength = current[j + 1];
                cut = j + 1;
            }
        }
        std::swap(previous, current);
    }
    std::vector<std::int32_t> joined = prefix;
    const std::size_t dropped = bestLength < minMatch ? 0 : cut;
    joined.insert(joined.end(), suffix.begin() + static_cast<std::ptrdiff_t>(dropped), suffix.end());
    return joined;
}

}  // namespace vocalbrook
