#include "Diarization/SpeakerClusterRefiner.h"

#include "Diarization/BrookDiarizer.h"
#include "Support/Logging.h"

#include <cmath>

TALLYHOLLOW_LOG(speakerClusterRefinerLog, "SpeakerClusterRefiner")

namespace SpeakerClusterRefiner {

namespace {

bool hasSegments(const DiarizationResult& result, const std::string& key)
{
    return result.speakingTimes.contains(key);
}

// Windows per speaker, only for speakers that have segments.
std::map<std::string, int> chunkCounts(const DiarizationResult& result)
{
    std::map<std::string, int> counts;
    for (const auto& chunk : result.chunkEmbeddings) {
        if (hasSegments(result, chunk.speaker)) ++counts[chunk.speaker];
    }
    return counts;
}

std::string renamed(const std::map<std::string, std::string>& renames, const std::string& key)
{
    const auto found = renames.find(key);
    return found == renames.end() ? key : found->second;
}

DiarizationResult relabelled(const DiarizationResult& result, const std::map<std::string, std::string>& renames)
{
    DiarizationResult next;
    next.segments = result.segments;
    for (auto& segment : next.segments) segment.speaker = renamed(renames, segment.speaker);
    next.chunkEmbeddings = result.chunkEmbeddings;
    for (auto& chunk : next.chunkEmbeddings) chunk.speaker = renamed(renames, chunk.speaker);
    next.requestedSpeakerCount = result.requestedSpeakerCount;
    return next;
}

int countOr1(const std::map<std::string, int>& counts, const std::string& key)
{
    const auto found = counts.find(key);
    return found == counts.end() ? 1 : found->second;
}

double secondsOf(const std::map<std::string, double>& times, const std::string& key)
{
    const auto found = times.find(key);
    return found == times.end() ? 0.0 : found->second;
}

}  // namespace

float cosineDistance(const std::vector<float>& u, const std::vector<float>& v)
{
    if (u.size() != v.size() || u.empty()) return 2.0f;
    float dot = 0.0f, uu = 0.0f, vv = 0.0f;
    for (std::size_t i = 0; i < u.size(); ++i) {
        dot += u[i] * v[i];
        uu += u[i] * u[i];
        vv += v[i] * v[i];
    }
    const float norm = std::sqrt(uu) * std::sqrt(vv);
    return norm > 0.0f ? 1.0f - dot / norm : 2.0f;
}

std::pair<std::optional<std::vector<float>>, int> mergeCentroids(const std::optional<std::vector<float>>& a, int aCount,
                                                                 const std::optional<std::vector<float>>& b, int bCount)
{
    const int total = aCount + bCount;
    if (a && b) {
        if (!a->empty() && a->size() == b->size()) {
            const float w = total < 2 ? 1.0f : static_cast<float>(total);
            std::vector<float> mean(a->size());
            for (std::size_t i = 0; i < mean.size(); ++i)
                mean[i] = (*a)[i] * static_cast<float>(aCount) / w + (*b)[i] * static_cast<float>(bCount) / w;
            return {std::move(mean), total};
        }
        return {bCount > aCount ? b : a, total};
    }
    return {a ? a : b, total};
}

long absorptionFloor(double minChunkFraction, std::size_t windows)
{
    return std::lround(minChunkFraction * static_cast<double>(windows));
}

std::map<std::string, std::vector<float>> clusterCentroids(const DiarizationResult& result)
{
    std::map<std::string, std::vector<float>> sums;
    std::map<std::string, int> counts;
    if (result.chunkEmbeddings.empty()) {
        if (!result.embeddings) return {};
        for (const auto& [key, vector] : *result.embeddings) {
            if (hasSegments(result, key)) sums[key] = vector;
        }
        return sums;
    }
    for (const auto& chunk : result.chunkEmbeddings) {
        if (!hasSegments(result, chunk.speaker)) continue;
        auto found = sums.find(chunk.speaker);
        if (found == sums.end()) {
            sums.emplace(chunk.speaker, chunk.embedding256);
        } else {
            auto& sum = found->second;
            for (std::size_t i = 0; i < sum.size() && i < chunk.embedding256.size(); ++i) sum[i] += chunk.embedding256[i];
        }
        ++counts[chunk.speaker];
    }
    return BrookDiarizer::aggregateCentroids(sums, counts);
}

DiarizationResult mergeDuplicates(const DiarizationResult& result)
{
    auto centroids = clusterCentroids(result);
    if (centroids.size() < 2) return result;
    auto counts = chunkCounts(result);
    auto times = result.speakingTimes;
    std::map<std::string, std::string> renames;

    while (centroids.size() >= 2) {
        struct Candidate {
            std::string a, b;
            float distance = 0.0f;
        };
        std::optional<Candidate> best;
        for (auto i = centroids.begin(); i != centroids.end(); ++i) {
            for (auto j = std::next(i); j != centroids.end(); ++j) {
                const float distance = cosineDistance(i->second, j->second);
                if (!best || distance < best->distance) best = Candidate{i->first, j->first, distance};
            }
        }
        if (!(best->distance < duplicateDistance)) break;
        const bool keepA = secondsOf(times, best->a) >= secondsOf(times, best->b);
        const std::string kept = keepA ? best->a : best->b;
        const std::string gone = keepA ? best->b : best->a;
        qCInfo(speakerClusterRefinerLog).noquote()
            << QString::asprintf("Merging duplicate cluster %s into %s (distance %f)", gone.c_str(), kept.c_str(),
                                 static_cast<double>(best->distance));
        for (auto& [from, to] : renames) {
            if (to == gone) to = kept;
        }
        renames[gone] = kept;

        const int keptCount = countOr1(counts, kept);
        const int goneCount = countOr1(counts, gone);
        auto [merged, total] = mergeCentroids(centroids[kept], keptCount, centroids[gone], goneCount);
        if (merged) centroids[kept] = std::move(*merged);
        else centroids.erase(kept);
        centroids.erase(gone);
        counts[kept] = total;
        counts.erase(gone);
        times[kept] = secondsOf(times, kept) + secondsOf(times, gone);
        times.erase(gone);
    }
    if (renames.empty()) return result;

    DiarizationResult next = relabelled(result, renames);
    next.speakingTimes = std::move(times);
    if (!centroids.empty()) next.embeddings = std::move(centroids);
    else next.embeddings = result.embeddings;
    return next;
}

DiarizationResult absorbSmallClusters(const DiarizationResult& result, double minChunkFraction)
{
    if (minChunkFraction <= 0.0 || result.chunkEmbeddings.empty()) return result;
    const auto counts = chunkCounts(result);
    if (counts.size() < 2) return result;
    std::size_t windows = 0;  // only windows of real speakers
    for (const auto& [key, count] : counts) windows += static_cast<std::size_t>(count);
    const long floor = absorptionFloor(minChunkFraction, windows);
    if (floor < 1) return result;

    const auto centroids = clusterCentroids(result);
    std::vector<std::string> large;
    for (const auto& [key, count] : counts) {
        if (count >= floor) large.push_back(key);
    }
    if (large.empty() || large.size() == counts.size()) return result;

    auto times = result.speakingTimes;
    std::map<std::string, std::string> renames;
    for (const auto& [key, count] : counts) {
        if (count >= floor) continue;
        const auto own = centroids.find(key);
        if (own == centroids.end()) continue;
        std::optional<std::pair<std::string, float>> target;
        for (const auto& candidate : large) {
            const auto centroid = centroids.find(candidate);
            if (centroid == centroids.end()) continue;
            const float distance = cosineDistance(own->second, centroid->second);
            if (!target || distance < target->second) target = std::pair{candidate, distance};
        }
        if (!target) continue;
        qCInfo(speakerClusterRefinerLog).noquote()
            << QString::asprintf("Absorbing small cluster %s (%ld chunks, floor %ld) into %s", key.c_str(), long(count),
                                 floor, target->first.c_str());
        renames[key] = target->first;
        times[target->first] = secondsOf(times, target->first) + secondsOf(times, key);
        times.erase(key);
    }
    if (renames.empty()) return result;

    DiarizationResult next = relabelled(result, renames);
    next.speakingTimes = std::move(times);
    std::map<std::string, std::vector<float>> largeCentroids;
    for (const auto& key : large) {
        if (const auto found = centroids.find(key); found != centroids.end()) largeCentroids.insert(*found);
    }
    if (!largeCentroids.empty()) next.embeddings = std::move(largeCentroids);
    else next.embeddings = result.embeddings;
    return next;
}

}  // namespace SpeakerClusterRefiner
