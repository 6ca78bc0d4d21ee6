#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace vocalbrook {

struct SequenceMatch {
    int leftStartIndex = 0;
    int rightStartIndex = 0;
    int length = 0;
    friend bool operator==(const SequenceMatch&, const SequenceMatch&) = default;
};

// Where two token sequences line up, under a caller's test of sameness.
namespace SequenceMatcher {

// The longest run (at least 2) at the end of `previous` that equals the start of `current`.
template <class T, class Matcher>
std::optional<SequenceMatch> findSuffixPrefixMatch(std::span<const T> previous, std::span<const T> current,
                                                   int maxOverlap, Matcher matcher)
{
    const int p = static_cast<int>(previous.size());
    const int c = static_cast<int>(current.size());
    if (std::min(p, maxOverlap) < 2 || std::min(c, maxOverlap) < 2) return std::nullopt;
    for (int k = std::min({p, c, maxOverlap}); k >= 2; --k) {
        bool all = true;
        for (int i = 0; i < k && all; ++i) all = matcher(previous[static_cast<std::size_t>(p - k + i)], current[static_cast<std::size_t>(i)]);
        if (all) return SequenceMatch{p - k, 0, k};
    }
    return std::nullopt;
}

// A run of at least 2 inside the last `maxSearchLength` of `previous` that reappears within the
// first `boundarySearchFrames` starts of `current`: longest first, then earliest in each sequence.
template <class T, class Matcher>
std::optional<SequenceMatch> findBoundedSubstringMatch(std::span<const T> previous, std::span<const T> current,
                                                       int maxSearchLength, int boundarySearchFrames, Matcher matcher)
{
    const int p = static_cast<int>(previous.size());
    const int c = static_cast<int>(current.size());
    if (p < 2 || c < 2 || maxSearchLength < 2) return std::nullopt;
    const int searchStart = std::max(0, p - maxSearchLength);
    for (int length = std::min(c, maxSearchLength); length >= 2; --length) {
        for (int i = searchStart; i + length <= p; ++i) {
            for (int j = 0; j < std::min(c - length + 1, boundarySearchFrames); ++j) {
                bool all = true;
                for (int k = 0; k < length && all; ++k) {
                    all = matcher(previous[static_cast<std::size_t>(i + k)], current[static_cast<std::size_t>(j + k)]);
                }
                if (all) return SequenceMatch{i, j, length};
            }
        }
    }
    return std::nullopt;
}

// The pairs of a longest common subsequence, as matches of length 1 in increasing order.
template <class T, class Matcher>
std::vector<SequenceMatch> findLongestCommonSubsequence(std::span<const T> left, std::span<const T> right,
                                                        Matcher matcher)
{
    const std::size_t m = left.size();
    const std::size_t n = right.size();
    std::vector<int> table((m + 1) * (n + 1), 0);
    const auto at = [n](std::size_t i, std::size_t j) { return i * (n + 1) + j; };
    for (std::size_t i = 1; i <= m; ++i) {
        for (std::size_t j = 1; j <= n; ++j) {
            table[at(i, j)] = matcher(left[i - 1], right[j - 1]) ? table[at(i - 1, j - 1)] + 1
                                                                 : std::max(table[at(i - 1, j)], table[at(i, j - 1)]);
        }
    }
    std::vector<SequenceMatch> matches;
    std::size_t i = m;
    std::size_t j = n;
    while (i > 0 && j > 0) {
        if (matcher(left[i - 1], right[j - 1])) {
            matches.push_back({static_cast<int>(i - 1), static_cast<int>(j - 1), 1});
            --i;
            --j;
        } else if (table[at(i - 1, j)] > table[at(i, j - 1)]) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(matches.begin(), matches.end());
    return matches;
}

}  // namespace SequenceMatcher

}  // namespace vocalbrook
