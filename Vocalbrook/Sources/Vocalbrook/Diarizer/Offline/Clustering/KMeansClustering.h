#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vocalbrook::KMeansClustering {

// A 64-bit linear congruential generator whose state is the last draw; seeded without mixing.
class SeededRNG {
public:
    explicit SeededRNG(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next()
    {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return m_state;
    }
    // Uniform in [0, n) for n > 0: Lemire's multiply-and-reject on the 128-bit product.
    std::uint64_t below(std::uint64_t n);

private:
    std::uint64_t m_state;
};

struct Result {
    std::vector<std::int64_t> clusters;
    std::vector<std::vector<double>> centroids;
};

// Seeded k-means on unit-length rows; an absent seed is 0.
Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, std::int64_t numClusters,
                            std::int64_t maxIterations, std::optional<std::uint64_t> seed);

// The run of least inertia among nInit seeds baseSeed, baseSeed + 1, …; the earliest of equal runs wins.
Result clusterWithCentroidsNInit(const std::vector<std::vector<double>>& embeddings, std::int64_t numClusters,
                                 std::int64_t maxIterations, std::int64_t nInit, std::uint64_t baseSeed);

}  // namespace vocalbrook::KMeansClustering

namespace vocalbrook::ConstrainedClusterAssignment {

// Per chunk, a one-to-one assignment of its embeddings to centroids of greatest total score, so two
// local speakers of one chunk never share a cluster; −2 for an embedding left without one.
// `scores` and `chunkIndices` have one entry per embedding.
std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& scores,
                                 const std::vector<std::int64_t>& chunkIndices);

}  // namespace vocalbrook::ConstrainedClusterAssignment
