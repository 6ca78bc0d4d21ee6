#pragma once

#include <Vocalbrook/Diarizer/Core/DiarizerTypes.h>
#include <Vocalbrook/Diarizer/Offline/Core/OfflineDiarizerTypes.h>
#include <Vocalbrook/Shared/AppLogger.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vocalbrook {

// Votes the overlapping windows' speaker activations onto one frame grid, picks the active clusters
// per frame and cleans the runs into timed segments. Never fails.
class OfflineReconstruction {
public:
    // An embedding of the audio between two times in seconds, or nothing.
    using SpanEmbedder = std::function<std::optional<std::vector<float>>(double, double)>;

    OfflineReconstruction(OfflineDiarizerConfig config, AppLogger logger)
        : m_config(std::move(config)), m_logger(std::move(logger))
    {
    }

    // `hardClusters`: per window, per local speaker, a centroid index (anything else means none).
    std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                   const std::vector<std::vector<std::int64_t>>& hardClusters,
                                                   const std::vector<std::vector<double>>& centroids,
                                                   const SpanEmbedder& spanEmbedder) const;

    // The segments cut at the audio's end. The last windows reach into zero padding past the
    // recording, and what the model hears there must not outlast it: a segment that starts at or
    // after the end goes, as does one the cut leaves shorter than the minimum segment length.
    std::vector<TimedSpeakerSegment> cutAtAudioEnd(std::vector<TimedSpeakerSegment> segments,
                                                   double audioSeconds) const;

    // Per speaker id, the plain mean of its segments' embeddings.
    static std::map<std::string, std::vector<float>> buildSpeakerDatabase(
        const std::vector<TimedSpeakerSegment>& segments);

private:
    std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                   double gapThreshold) const;
    std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
    std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;

    OfflineDiarizerConfig m_config;
    AppLogger m_logger;
};

}  // namespace vocalbrook
