#pragma once

#include <Vocalbrook/Shared/AppLogger.h>

#include <cstdint>
#include <span>
#include <vector>

namespace vocalbrook {

// First clustering pass: unit-length embeddings, centroid linkage, a cut at the distance threshold,
// ids numbered by first appearance. Never fails: a failing linkage gives every row its own cluster.
class AHCClustering {
public:
    explicit AHCClustering(AppLogger logger) : m_logger(std::move(logger)) {}

    std::vector<std::int64_t> cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                      double threshold) const;

    // A NaN threshold becomes 0, one outside [0, 2] is clamped; both with a warning.
    double clampDistanceThreshold(double threshold) const;

    // Cuts a linkage matrix (n−1 rows of four) at the threshold: the leaves under the first node on
    // their path from the root whose height is at most the threshold share one raw id.
    static std::vector<std::int64_t> assignmentsFromDendrogram(std::span<const double> linkage, std::int64_t count,
                                                               double distanceThreshold);
    static std::vector<std::int64_t> remapClusterIds(std::span<const std::int64_t> ids);

private:
    AppLogger m_logger;
};

}  // namespace vocalbrook
