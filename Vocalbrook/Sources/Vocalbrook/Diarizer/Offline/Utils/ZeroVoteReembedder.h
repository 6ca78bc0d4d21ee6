#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vocalbrook::ZeroVoteReembedder {

struct Assignment {
    std::int64_t cluster = 0;
    std::vector<double> cosines;  // one per centroid, in centroid order
    friend bool operator==(const Assignment&, const Assignment&) = default;
};

// Half-open frame ranges where the segmentation heard exactly one speaker but no cluster got any
// activation, at least `minDurationSeconds` long. `activationSums` holds one row of cluster sums per frame.
std::vector<std::pair<std::int64_t, std::int64_t>> detectRuns(const std::vector<std::int64_t>& speakerCountPerFrame,
                                                              const std::vector<std::vector<double>>& activationSums,
                                                              double frameDuration, double minDurationSeconds);

// The first centroid of highest cosine; nothing for an empty or non-finite embedding, no centroids,
// a length mismatch or a non-finite cosine.
std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids);

}  // namespace vocalbrook::ZeroVoteReembedder
