#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook::StringUtils {

// Edit distance with unit insertions, deletions and substitutions (no transpositions).
template <class T>
std::size_t levenshteinDistance(std::span<const T> first, std::span<const T> second)
{
    const std::size_t m = first.size();
    const std::size_t n = second.size();
    if (m == 0) return n;
    if (n == 0) return m;
    // Two rows of the (m + 1) × (n + 1) table are enough.
    std::vector<std::size_t> previous(n + 1);
    std::vector<std::size_t> current(n + 1);
    for (std::size_t j = 0; j <= n; ++j) previous[j] = j;
    for (std::size_t i = 1; i <= m; ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= n; ++j) {
            const std::size_t cost = first[i - 1] == second[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j - 1] + cost, current[j - 1] + 1, previous[j] + 1});
        }
        std::swap(previous, current);
    }
    return previous[n];
}

template <class T>
std::size_t levenshteinDistance(const std::vector<T>& first, const std::vector<T>& second)
{
    return levenshteinDistance(std::span<const T>(first), std::span<const T>(second));
}

// The user-perceived characters (extended grapheme clusters) of a UTF-8 text, each in its
// canonical decomposition, so that canonically equivalent characters compare equal.
std::vector<std::string> canonicalCharacters(std::string_view text);

// Between two UTF-8 texts, by user-perceived character; canonically equivalent characters are equal.
std::size_t levenshteinDistance(std::string_view first, std::string_view second);

}  // namespace vocalbrook::StringUtils
