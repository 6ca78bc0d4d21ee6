#include "HungarianAssignment.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace vocalbrook::HungarianAssignment {

std::vector<std::int64_t> solve(std::span<const std::int64_t> costSquare, std::int64_t n)
{
    if (n <= 0) return {};
    const auto size = static_cast<std::size_t>(n) + 1;
    std::vector<std::int64_t> u(size, 0), v(size, 0), p(size, 0), way(size, 0), minv(size, infinity);
    std::vector<bool> used(size, false);
    const auto cost = [&](std::int64_t row, std::int64_t column) {
        return costSquare[static_cast<std::size_t>(row * n + column)];
    };
    for (std::int64_t i = 1; i <= n; ++i) {
        p[0] = i;
        std::int64_t j0 = 0;
        std::fill(minv.begin(), minv.end(), infinity);
        std::fill(used.begin(), used.end(), false);
        do {
            used[static_cast<std::size_t>(j0)] = true;
            const std::int64_t i0 = p[static_cast<std::size_t>(j0)];
            std::int64_t delta = infinity;
            std::int64_t j1 = 0;
            for (std::int64_t j = 1; j <= n; ++j) {
                const auto jj = static_cast<std::size_t>(j);
                if (used[jj]) continue;
                const std::int64_t current = cost(i0 - 1, j - 1) - u[static_cast<std::size_t>(i0)] - v[jj];
                if (current < minv[jj]) {
                    minv[jj] = current;
                    way[jj] = j0;
                }
                if (minv[jj] < delta) {
                    delta = minv[jj];
                    j1 = j;
                }
            }
            for (std::int64_t j = 0; j <= n; ++j) {
                const auto jj = static_cast<std::size_t>(j);
                if (used[jj]) {
                    u[static_cast<std::size_t>(p[jj])] += delta;
                    v[jj] -= delta;
                } else {
                    minv[jj] -= delta;
                }
            }
            j0 = j1;
        } while (p[static_cast<std::size_t>(j0)] != 0);
        do {
            const std::int64_t j1 = way[static_cast<std::size_t>(j0)];
            p[static_cast<std::size_t>(j0)] = p[static_cast<std::size_t>(j1)];
            j0 = j1;
        } while (j0 != 0);
    }
    std::vector<std::int64_t> result(static_cast<std::size_t>(n), -1);
    for (std::int64_t j = 1; j <= n; ++j) {
        const std::int64_t row = p[static_cast<std::size_t>(j)];
        if (row != 0) result[static_cast<std::size_t>(row - 1)] = j - 1;
    }
    return result;
}

std::vector<std::int64_t> maxScoreAssignment(const std::vector<std::vector<double>>& scores)
{
    if (scores.empty()) return {};
    const std::size_t columns = scores.front().size();
    if (columns == 0) return std::vector<std::int64_t>(scores.size(), -1);

    bool anyFinite = false;
    double highest = 0.0;
    double lowest = 0.0;
    for (const auto& row : scores) {
        for (const double value : row) {
            if (!std::isfinite(value)) continue;
            if (!anyFinite) {
                highest = lowest = value;
                anyFinite = true;
            } else {
                highest = std::max(highest, value);
                lowest = std::min(lowest, value);
            }
        }
    }
    const double replacement = anyFinite ? lowest - 1 : -1.0;

    const std::size_t n = std::max(scores.size(), columns);
    std::vector<std::int64_t> cost(n * n, 0);
    for (std::size_t r = 0; r < scores.size(); ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            const double score = std::isfinite(scores[r][c]) ? scores[r][c] : replacement;
            cost[r * n + c] = static_cast<std::int64_t>(std::llround((highest - score) * 1'000'000.0));
        }
    }
    const auto assignment = solve(cost, static_cast<std::int64_t>(n));
    std::vector<std::int64_t> result(scores.size(), -1);
    for (std::size_t r = 0; r < scores.size(); ++r)
        if (assignment[r] < static_cast<std::int64_t>(columns)) result[r] = assignment[r];
    return result;
}

}  // namespace vocalbrook::HungarianAssignment
