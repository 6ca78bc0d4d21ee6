#include "KMeansClustering.h"

#include <Vocalbrook/Diarizer/HungarianAssignment.h>
#include <Vocalbrook/Shared/AppLogger.h>

#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <string>

namespace vocalbrook::KMeansClustering {

namespace {

// GCC's 128-bit integer: the draw needs the full product of two 64-bit values.
__extension__ typedef unsigned __int128 Product;

constexpr double kLargest = std::numeric_limits<double>::max();

const AppLogger& logger()
{
    static const AppLogger instance("KMeansClustering");
    return instance;
}

using Rows = std::vector<std::vector<double>>;

Rows normalizeEmbeddings(const Rows& rows)
{
    Rows result = rows;
    for (auto& row : result) {
        double squares = 0.0;
        for (const double value : row) squares += value * value;
        const double norm = std::sqrt(squares);
        if (norm > 1e-10)
            for (double& value : row) value /= norm;
    }
    return result;
}

double squaredDistance(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size()) return kLargest;
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double diff = a[i] - b[i];
        sum += diff * diff;
    }
    return sum;
}

Rows initializeCentroids(const Rows& rows, std::int64_t k, SeededRNG& rng)
{
    const std::size_t n = rows.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (std::size_t i = 0; n >= 2 && i + 1 < n; ++i) {
        const auto r = static_cast<std::size_t>(rng.below(n - i));
        if (r != 0) std::swap(order[i], order[i + r]);
    }
    Rows centroids;
    for (std::int64_t c = 0; c < k; ++c) centroids.push_back(rows[order[static_cast<std::size_t>(c)]]);
    return centroids;
}

std::vector<std::int64_t> assignToCentroids(const Rows& rows, const Rows& centroids)
{
    std::vector<std::int64_t> assignments(rows.size(), 0);
    if (centroids.empty()) return assignments;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        double best = squaredDistance(rows[i], centroids[0]);
        for (std::size_t c = 1; c < centroids.size(); ++c) {
            const double distance = squaredDistance(rows[i], centroids[c]);
            if (distance < best) {
                best = distance;
                assignments[i] = static_cast<std::int64_t>(c);
            }
        }
    }
    return assignments;
}

Rows updateCentroids(const Rows& rows, const std::vector<std::int64_t>& assignments, std::int64_t k,
                     std::size_t dimension, SeededRNG& rng)
{
    Rows sums(static_cast<std::size_t>(k), std::vector<double>(dimension, 0.0));
    std::vector<std::int64_t> counts(static_cast<std::size_t>(k), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto c = static_cast<std::size_t>(assignments[i]);
        for (std::size_t d = 0; d < dimension && d < rows[i].size(); ++d) sums[c][d] += rows[i][d];
        ++counts[c];
    }
    for (std::size_t c = 0; c < sums.size(); ++c) {
        if (counts[c] > 0) {
            const double scale = 1.0 / static_cast<double>(counts[c]);
            for (double& value : sums[c]) value *= scale;
        } else if (!rows.empty()) {
            sums[c] = rows[static_cast<std::size_t>(rng.below(rows.size()))];
        }
    }
    return sums;
}

double inertia(const Rows& rows, const Result& result)
{
    double total = 0.0;
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const auto c = result.clusters[j];
        if (c < 0 || static_cast<std::size_t>(c) >= result.centroids.size()) continue;
        total += squaredDistance(rows[j], result.centroids[static_cast<std::size_t>(c)]);
    }
    return total;
}

}  // namespace

std::uint64_t SeededRNG::below(std::uint64_t n)
{
    std::uint64_t x = next();
    Product m = static_cast<Product>(x) * n;
    auto low = static_cast<std::uint64_t>(m);
    if (low < n) {
        const std::uint64_t t = (0 - n) % n;
        while (low < t) {
            x = next();
            m = static_cast<Product>(x) * n;
            low = static_cast<std::uint64_t>(m);
        }
    }
    return static_cast<std::uint64_t>(m >> 64);
}

Result clusterWithCentroids(const Rows& embeddings, std::int64_t numClusters, std::int64_t maxIterations,
                            std::optional<std::uint64_t> seed)
{
    const auto n = static_cast<std::int64_t>(embeddings.size());
    if (n == 0) return {};
    const std::int64_t k = std::min(n, numClusters);
    if (embeddings.front().empty() || k <= 0) return {std::vector<std::int64_t>(static_cast<std::size_t>(n), 0), {}};
    if (numClusters >= n) {
        std::vector<std::int64_t> own(static_cast<std::size_t>(n));
        std::iota(own.begin(), own.end(), std::int64_t{0});
        return {std::move(own), embeddings};
    }

    SeededRNG rng(seed.value_or(0));
    const Rows X = normalizeEmbeddings(embeddings);
    Rows centroids = initializeCentroids(X, k, rng);
    std::vector<std::int64_t> previous(static_cast<std::size_t>(n), 0);
    if (maxIterations == 0) return {std::move(previous), std::move(centroids)};
    const std::size_t dimension = embeddings.front().size();
    for (std::int64_t i = 0;; ++i) {
        auto assignments = assignToCentroids(X, centroids);
        if (assignments == previous) return {std::move(assignments), std::move(centroids)};
        centroids = updateCentroids(X, assignments, k, dimension, rng);
        if (i >= 81) logger().warning("K-Means slow convergence at iteration " + std::to_string(i + 1));
        if (i + 1 == maxIterations) return {std::move(assignments), std::move(centroids)};
        previous = std::move(assignments);
    }
}

Result clusterWithCentroidsNInit(const Rows& embeddings, std::int64_t numClusters, std::int64_t maxIterations,
                                 std::int64_t nInit, std::uint64_t baseSeed)
{
    const auto n = static_cast<std::int64_t>(embeddings.size());
    if (numClusters >= n || nInit < 2) return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
    const Rows X = normalizeEmbeddings(embeddings);
    std::optional<Result> best;
    double bestInertia = kLargest;
    for (std::int64_t i = 0; i < nInit; ++i) {
        auto run = clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed + static_cast<std::uint64_t>(i));
        const double value = inertia(X, run);
        if (value < bestInertia) {
            bestInertia = value;
            best = std::move(run);
        }
    }
    if (!best) return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
    return std::move(*best);
}

}  // namespace vocalbrook::KMeansClustering

namespace vocalbrook::ConstrainedClusterAssignment {

std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& scores,
                                 const std::vector<std::int64_t>& chunkIndices)
{
    std::vector<std::int64_t> result(scores.size(), -2);
    std::map<std::int64_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < scores.size() && i < chunkIndices.size(); ++i) groups[chunkIndices[i]].push_back(i);
    for (const auto& [chunk, members] : groups) {
        std::vector<std::vector<double>> rows;
        rows.reserve(members.size());
        for (const auto index : members) rows.push_back(scores[index]);
        const auto columns = HungarianAssignment::maxScoreAssignment(rows);
        for (std::size_t j = 0; j < members.size() && j < columns.size(); ++j)
            result[members[j]] = columns[j] < 0 ? -2 : columns[j];
    }
    return result;
}

}  // namespace vocalbrook::ConstrainedClusterAssignment
