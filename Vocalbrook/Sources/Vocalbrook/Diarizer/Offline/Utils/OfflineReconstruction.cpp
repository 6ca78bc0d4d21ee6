#include "OfflineReconstruction.h"

#include "ZeroVoteReembedder.h"

#include <Vocalbrook/Shared/NumberText.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vocalbrook {

namespace {

std::vector<TimedSpeakerSegment> stableSortedByStart(std::vector<TimedSpeakerSegment> segments)
{
    std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
        return a.startTimeSeconds() < b.startTimeSeconds();
    });
    return segments;
}

float clampQuality(double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); }

struct Accumulator {
    double start = 0.0;
    double end = 0.0;
    double scoreSum = 0.0;
    std::int64_t frameCount = 0;
};

}  // namespace

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& segmentation, const std::vector<std::vector<std::int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const
{
    const double d = segmentation.frameDuration;
    if (segmentation.numChunks <= 0 || segmentation.numFrames <= 0 || !(d > 0)) return {};
    const auto C = static_cast<std::int64_t>(centroids.size());
    const std::int64_t K = std::max<std::int64_t>(C, 1);
    const auto chunkStart = [&](std::int64_t i) {
        return static_cast<std::size_t>(i) < segmentation.chunkOffsets.size()
            ? segmentation.chunkOffsets[static_cast<std::size_t>(i)]
            : static_cast<double>(i) * m_config.segmentation.windowDurationSeconds;
    };
    double lastEnd = 0.0;
    for (std::int64_t i = 0; i < segmentation.numChunks; ++i)
        lastEnd = std::max(lastEnd, chunkStart(i) + static_cast<double>(segmentation.numFrames) * d);
    const std::int64_t F = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(lastEnd / d)));

    const auto cell = [K](std::int64_t g, std::int64_t c) { return static_cast<std::size_t>(g * K + c); };
    std::vector<double> activationSums(static_cast<std::size_t>(F * K), 0.0);
    std::vector<std::int64_t> votes(static_cast<std::size_t>(F * K), 0);
    std::vector<double> weightSums(static_cast<std::size_t>(F), 0.0);
    std::vector<std::int64_t> coverage(static_cast<std::size_t>(F), 0);
    std::vector<double> frameValue(static_cast<std::size_t>(K));

    for (std::int64_t i = 0; i < segmentation.numChunks; ++i) {
        if (static_cast<std::size_t>(i) >= segmentation.speakerWeights.size()) continue;
        const auto& frames = segmentation.speakerWeights[static_cast<std::size_t>(i)];
        if (frames.empty()) continue;
        const std::vector<std::int64_t> noClusters(static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numSpeakers, 0)), -2);
        const auto& clusters = static_cast<std::size_t>(i) < hardClusters.size() ? hardClusters[static_cast<std::size_t>(i)] : noClusters;
        const double start = chunkStart(i);
        for (std::size_t t = 0; t < frames.size(); ++t) {
            const auto& weights = frames[t];
            // std::round: halves away from zero.
            const auto g = std::clamp<std::int64_t>(
                static_cast<std::int64_t>(std::round((start + static_cast<double>(t) * d) / d)), 0, F - 1);
            std::fill(frameValue.begin(), frameValue.end(), 0.0);
            for (std::size_t j = 0; j < std::min(clusters.size(), weights.size()); ++j) {
                const std::int64_t c = clusters[j];
                if (c >= 0 && c < K) frameValue[static_cast<std::size_t>(c)] = std::max<double>(frameValue[static_cast<std::size_t>(c)], weights[j]);
            }
            double sum = 0.0;
            for (const float w : weights) sum += w;
            weightSums[static_cast<std::size_t>(g)] += sum;
            ++coverage[static_cast<std::size_t>(g)];
            for (std::int64_t c = 0; c < K; ++c) {
                if (frameValue[static_cast<std::size_t>(c)] > 0) {
                    activationSums[cell(g, c)] += frameValue[static_cast<std::size_t>(c)];
                    ++votes[cell(g, c)];
                }
            }
        }
    }

    std::vector<double> averages(static_cast<std::size_t>(F * K), 0.0);
    for (std::size_t k = 0; k < averages.size(); ++k)
        if (votes[k] > 0) averages[k] = activationSums[k] / static_cast<double>(votes[k]);

    const std::int64_t countCap = std::min(segmentation.numSpeakers, K);
    std::vector<std::int64_t> speakerCount(static_cast<std::size_t>(F), 0);
    std::map<std::int64_t, std::int64_t> histogram;
    for (std::int64_t g = 0; g < F; ++g) {
        const auto covered = coverage[static_cast<std::size_t>(g)];
        if (covered <= 0) continue;
        // std::nearbyint in the default rounding mode: halves to even.
        const auto rounded = static_cast<std::int64_t>(
            std::nearbyint(weightSums[static_cast<std::size_t>(g)] / static_cast<double>(covered)));
        speakerCount[static_cast<std::size_t>(g)] = std::clamp<std::int64_t>(rounded, 0, std::max<std::int64_t>(countCap, 0));
        ++histogram[speakerCount[static_cast<std::size_t>(g)]];
    }
    if (!histogram.empty()) {
        std::string text;
        for (const auto& [count, frames] : histogram)
            text += (text.empty() ? "" : ", ") + std::to_string(count) + ":" + std::to_string(frames);
        m_logger.debug("Speaker-count histogram " + text);
    }

    std::vector<std::vector<std::int64_t>> activeClusters(static_cast<std::size_t>(F));
    std::vector<std::int64_t> order(static_cast<std::size_t>(K));
    for (std::int64_t g = 0; g < F; ++g) {
        const auto count = speakerCount[static_cast<std::size_t>(g)];
        if (count < 1) continue;
        std::iota(order.begin(), order.end(), std::int64_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
            return averages[cell(g, a)] > averages[cell(g, b)];
        });
        activeClusters[static_cast<std::size_t>(g)].assign(order.begin(), order.begin() + count);
    }

    if (m_config.zeroVoteReembed.enabled && spanEmbedder && C > 0) {
        std::vector<std::vector<double>> sumRows(static_cast<std::size_t>(F));
        for (std::int64_t g = 0; g < F; ++g)
            sumRows[static_cast<std::size_t>(g)].assign(activationSums.begin() + g * K, activationSums.begin() + (g + 1) * K);
        const auto runs
            = ZeroVoteReembedder::detectRuns(speakerCount, sumRows, d, m_config.zeroVoteReembed.minDurationSeconds);
        for (const auto& [first, end] : runs) {
            const double startSeconds = static_cast<double>(first) * d;
            const double endSeconds = static_cast<double>(end) * d;
            const std::string span = "Zero-vote re-embed [" + numbertext::fixed(startSeconds, 2) + "s\u2013"
                + numbertext::fixed(endSeconds, 2) + "s]: ";
            std::optional<ZeroVoteReembedder::Assignment> assigned;
            if (const auto embedding = spanEmbedder(startSeconds, endSeconds))
                assigned = ZeroVoteReembedder::assignment(std::vector<double>(embedding->begin(), embedding->end()),
                                                          centroids);
            if (!assigned) {
                m_logger.warning(span + "embedding failed; keeping tie-break assignment");
                continue;
            }
            for (std::int64_t g = first; g < end; ++g) activeClusters[static_cast<std::size_t>(g)] = {assigned->cluster};
            std::string cosines;
            for (const double cosine : assigned->cosines)
                cosines += (cosines.empty() ? "" : ", ") + numbertext::fixed(cosine, 3);
            m_logger.info(span + "assigned S" + std::to_string(assigned->cluster + 1) + " (cosines [" + cosines + "])");
        }
    }

    const auto segmentOf = [&](std::int64_t c, const Accumulator& run) {
        std::vector<float> embedding;
        if (c >= 0 && c < C) {
            const auto& centroid = centroids[static_cast<std::size_t>(c)];
            embedding.assign(centroid.begin(), centroid.end());
        } else if (C > 0) {
            embedding.assign(centroids.front().size(), 0.0f);
        }
        return TimedSpeakerSegment("S" + std::to_string(c + 1), std::move(embedding), static_cast<float>(run.start),
                                   static_cast<float>(run.end),
                                   clampQuality(run.scoreSum / static_cast<double>(run.frameCount)));
    };

    std::vector<TimedSpeakerSegment> segments;
    std::map<std::int64_t, Accumulator> open;
    for (std::int64_t g = 0; g < F; ++g) {
        const double time = static_cast<double>(g) * d;
        const auto& active = activeClusters[static_cast<std::size_t>(g)];
        for (auto it = open.begin(); it != open.end();) {
            if (std::find(active.begin(), active.end(), it->first) != active.end()) {
                ++it;
                continue;
            }
            if (it->second.start < time) {
                it->second.end = time;
                segments.push_back(segmentOf(it->first, it->second));
            }
            it = open.erase(it);
        }
        for (const std::int64_t c : active) {
            const double average = averages[cell(g, c)];
            auto [entry, inserted] = open.try_emplace(c, Accumulator{time, time + d, average, 1});
            if (!inserted) {
                entry->second.end = static_cast<double>(g + 1) * d;
                entry->second.scoreSum += average;
                ++entry->second.frameCount;
            }
        }
    }
    for (const auto& [c, run] : open)
        if (run.start < run.end) segments.push_back(segmentOf(c, run));

    const double gap = std::max(m_config.postProcessing.minGapDurationSeconds, m_config.segmentation.minDurationOff);
    return sanitize(mergeSegments(std::move(segments), gap));
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) const
{
    if (segments.empty()) return {};
    segments = stableSortedByStart(std::move(segments));
    std::vector<TimedSpeakerSegment> merged;
    TimedSpeakerSegment current = segments.front();
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const auto& next = segments[i];
        if (next.speakerId() == current.speakerId()
            && static_cast<double>(next.startTimeSeconds() - current.endTimeSeconds()) <= gapThreshold) {
            const double a = current.durationSeconds();
            const double b = next.durationSeconds();
            const double quality = a + b > 0 ? (current.qualityScore() * a + next.qualityScore() * b) / (a + b)
                                             : (current.qualityScore() + next.qualityScore()) / 2.0;
            current = TimedSpeakerSegment(current.speakerId(), current.embedding(), current.startTimeSeconds(),
                                          std::max(current.endTimeSeconds(), next.endTimeSeconds()),
                                          clampQuality(quality));
        } else {
            merged.push_back(current);
            current = next;
        }
    }
    merged.push_back(current);
    return merged;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const
{
    segments = stableSortedByStart(std::move(segments));
    const double minimum = std::max(m_config.embedding.minSegmentDurationSeconds, m_config.segmentation.minDurationOn);
    std::vector<TimedSpeakerSegment> kept;
    for (auto& segment : segments)
        if (static_cast<double>(segment.durationSeconds()) >= minimum) kept.push_back(std::move(segment));
    return m_config.postProcessing.exclusiveSegments ? excludeOverlaps(kept) : kept;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(
    const std::vector<TimedSpeakerSegment>& segments) const
{
    std::vector<TimedSpeakerSegment> kept;
    for (const auto& segment : segments) {
        const float start = kept.empty() ? segment.startTimeSeconds()
                                         : std::max(segment.startTimeSeconds(), kept.back().endTimeSeconds());
        const float end = segment.endTimeSeconds();
        if (!(end > start) || static_cast<double>(end - start) < m_config.embedding.minSegmentDurationSeconds) continue;
        const float length = segment.durationSeconds();
        const double factor = length > 0 ? static_cast<double>(end - start) / static_cast<double>(length) : 1.0;
        kept.emplace_back(segment.speakerId(), segment.embedding(), start, end,
                          clampQuality(static_cast<double>(segment.qualityScore()) * factor));
    }
    return kept;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::cutAtAudioEnd(std::vector<TimedSpeakerSegment> segments,
                                                                       double audioSeconds) const
{
    const auto end = static_cast<float>(audioSeconds);
    const double minimum = std::max(m_config.embedding.minSegmentDurationSeconds, m_config.segmentation.minDurationOn);
    std::vector<TimedSpeakerSegment> kept;
    kept.reserve(segments.size());
    for (auto& segment : segments) {
        if (!(segment.endTimeSeconds() > end)) {
            kept.push_back(std::move(segment));
            continue;
        }
        if (!(segment.startTimeSeconds() < end) || static_cast<double>(end - segment.startTimeSeconds()) < minimum)
            continue;
        kept.emplace_back(segment.speakerId(), segment.embedding(), segment.startTimeSeconds(), end,
                          segment.qualityScore());
    }
    return kept;
}

std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments)
{
    std::map<std::string, std::pair<std::vector<float>, std::int64_t>> sums;
    for (const auto& segment : segments) {
        auto [entry, inserted] = sums.try_emplace(segment.speakerId(), segment.embedding(), 1);
        if (inserted) continue;
        auto& [sum, count] = entry->second;
        for (std::size_t i = 0; i < sum.size() && i < segment.embedding().size(); ++i) sum[i] += segment.embedding()[i];
        ++count;
    }
    std::map<std::string, std::vector<float>> database;
    for (auto& [speaker, entry] : sums) {
        auto& [sum, count] = entry;
        const float scale = 1.0f / static_cast<float>(count);
        for (float& value : sum) value *= scale;
        database.emplace(speaker, std::move(sum));
    }
    return database;
}

}  // namespace vocalbrook
