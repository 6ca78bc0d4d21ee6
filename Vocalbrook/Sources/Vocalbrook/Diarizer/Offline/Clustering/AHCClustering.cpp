#include "AHCClustering.h"

#include <FastClusterWrapper/FastClusterWrapper.h>
#include <Vocalbrook/Shared/NumberText.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

namespace vocalbrook {

namespace {

std::vector<double> normalizeFeatures(const std::vector<std::vector<double>>& rows, std::size_t dimension)
{
    std::vector<double> flat(rows.size() * dimension);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        double squares = 0.0;
        for (std::size_t k = 0; k < dimension; ++k) squares += row[k] * row[k];
        // A zero row (or a NaN sum) is multiplied by 0: zero stays zero, NaN stays NaN.
        const double scale = squares > 0 ? 1.0 / std::sqrt(squares) : 0.0;
        for (std::size_t k = 0; k < dimension; ++k) flat[i * dimension + k] = row[k] * scale;
    }
    return flat;
}

}  // namespace

std::vector<std::int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                                 double threshold) const
{
    const std::size_t n = embeddingFeatures.size();
    if (n == 0) return {};
    const std::size_t dimension = embeddingFeatures.front().size();
    if (dimension == 0) return std::vector<std::int64_t>(n, 0);
    if (n == 1) return {0};

    const auto flat = normalizeFeatures(embeddingFeatures, dimension);
    std::vector<double> linkage(4 * (n - 1), 0.0);
    const std::uint32_t status
        = fastcluster_compute_centroid_linkage(flat.data(), n, dimension, linkage.data(), linkage.size());
    if (status != 0) {
        m_logger.error("fastcluster failed with status " + std::to_string(status));
        std::vector<std::int64_t> own(n);
        std::iota(own.begin(), own.end(), std::int64_t{0});
        return own;
    }
    const double clamped = clampDistanceThreshold(threshold);
    const auto raw = assignmentsFromDendrogram(linkage, static_cast<std::int64_t>(n), clamped);
    return remapClusterIds(raw);
}

double AHCClustering::clampDistanceThreshold(double threshold) const
{
    if (std::isnan(threshold)) {
        m_logger.warning("Clustering threshold is NaN; disabling AHC merging");
        return 0.0;
    }
    if (threshold < 0.0 || threshold > 2.0) {
        m_logger.warning("Clustering threshold " + numbertext::shortest(threshold) + " outside [0, 2]; clamping");
        return std::clamp(threshold, 0.0, 2.0);
    }
    return threshold;
}

std::vector<std::int64_t> AHCClustering::assignmentsFromDendrogram(std::span<const double> linkage,
                                                                   std::int64_t count, double distanceThreshold)
{
    if (count < 1) return {};
    if (count == 1) return {0};
    const auto n = static_cast<std::size_t>(count);
    const std::size_t nodes = 2 * n - 1;
    std::vector<std::int64_t> left(nodes, -1);
    std::vector<std::int64_t> right(nodes, -1);
    std::vector<double> height(nodes, 0.0);
    for (std::size_t s = 0; s + 1 < n && 4 * s + 3 < linkage.size(); ++s) {
        left[n + s] = static_cast<std::int64_t>(linkage[4 * s]);
        right[n + s] = static_cast<std::int64_t>(linkage[4 * s + 1]);
        height[n + s] = linkage[4 * s + 2];
    }

    std::vector<std::int64_t> labels(n, -1);
    std::int64_t next = 0;
    // Children always have smaller ids; anything else in a malformed matrix is skipped, so no walk loops.
    const auto valid = [&](std::int64_t id, std::int64_t parent) { return id >= 0 && id < parent; };
    std::vector<std::int64_t> stack{static_cast<std::int64_t>(nodes - 1)};
    const auto pushChildren = [&](std::vector<std::int64_t>& onto, std::size_t node) {
        if (valid(left[node], static_cast<std::int64_t>(node))) onto.push_back(left[node]);
        if (valid(right[node], static_cast<std::int64_t>(node))) onto.push_back(right[node]);
    };
    std::vector<std::int64_t> below;
    while (!stack.empty()) {
        const std::int64_t id = stack.back();
        stack.pop_back();
        const auto node = static_cast<std::size_t>(id);
        if (node < n) {
            if (labels[node] < 0) labels[node] = next++;
            continue;
        }
        if (height[node] <= distanceThreshold) {
            below.assign(1, id);
            while (!below.empty()) {
                const std::int64_t inner = below.back();
                below.pop_back();
                const auto innerNode = static_cast<std::size_t>(inner);
                if (innerNode < n) {
                    labels[innerNode] = next;
                } else {
                    pushChildren(below, innerNode);
                }
            }
            ++next;
        } else {
            pushChildren(stack, node);
        }
    }
    for (auto& label : labels)
        if (label < 0) label = next++;
    return labels;
}

std::vector<std::int64_t> AHCClustering::remapClusterIds(std::span<const std::int64_t> ids)
{
    std::unordered_map<std::int64_t, std::int64_t> renumbered;
    std::vector<std::int64_t> result;
    result.reserve(ids.size());
    for (const std::int64_t id : ids) {
        const auto [entry, inserted] = renumbered.try_emplace(id, static_cast<std::int64_t>(renumbered.size()));
        result.push_back(entry->second);
    }
    return result;
}

}  // namespace vocalbrook
