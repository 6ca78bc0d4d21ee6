#include "ZeroVoteReembedder.h"

#include <algorithm>
#include <cmath>

namespace vocalbrook::ZeroVoteReembedder {

std::vector<std::pair<std::int64_t, std::int64_t>> detectRuns(const std::vector<std::int64_t>& speakerCountPerFrame,
                                                              const std::vector<std::vector<double>>& activationSums,
                                                              double frameDuration, double minDurationSeconds)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    if (!(frameDuration > 0)) return runs;
    const auto frames = static_cast<std::int64_t>(std::min(speakerCountPerFrame.size(), activationSums.size()));
    const auto close = [&](std::int64_t first, std::int64_t end) {
        if (frameDuration * static_cast<double>(end - first) >= minDurationSeconds) runs.emplace_back(first, end);
    };
    std::int64_t open = -1;  // first frame of the stretch being walked, −1 outside one
    for (std::int64_t f = 0; f < frames; ++f) {
        const auto& sums = activationSums[static_cast<std::size_t>(f)];
        const bool zeroVote = speakerCountPerFrame[static_cast<std::size_t>(f)] == 1
            && std::all_of(sums.begin(), sums.end(), [](double v) { return v == 0.0; });
        if (zeroVote && open < 0) open = f;
        if (!zeroVote && open >= 0) {
            close(open, f);
            open = -1;
        }
    }
    if (open >= 0) close(open, frames);
    return runs;
}

std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids)
{
    if (embedding.empty() || centroids.empty()) return std::nullopt;
    if (!std::all_of(embedding.begin(), embedding.end(), [](double v) { return std::isfinite(v); })) return std::nullopt;
    double embeddingSquares = 0.0;
    for (const double v : embedding) embeddingSquares += v * v;
    Assignment result;
    for (std::size_t c = 0; c < centroids.size(); ++c) {
        const auto& centroid = centroids[c];
        if (centroid.size() != embedding.size()) return std::nullopt;
        double dot = 0.0;
        double squares = 0.0;
        for (std::size_t i = 0; i < embedding.size(); ++i) {
            dot += embedding[i] * centroid[i];
            squares += centroid[i] * centroid[i];
        }
        const double cosine = dot / std::sqrt(embeddingSquares * squares);
        if (!std::isfinite(cosine)) return std::nullopt;
        result.cosines.push_back(cosine);
        if (cosine > result.cosines[static_cast<std::size_t>(result.cluster)]) result.cluster = static_cast<std::int64_t>(c);
    }
    return result;
}

}  // namespace vocalbrook::ZeroVoteReembedder
