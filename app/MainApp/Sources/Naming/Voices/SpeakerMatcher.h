#pragma once

#include "Naming/Voices/VoiceRecords.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

// The pure rules of the speaker matcher that the stored voices depend on: how a voice is
// rebuilt from its baseline and confirmations, and the vector arithmetic of that rebuild.
struct SpeakerMatcher {
    // A running centroid with the number of samples folded into it.
    struct Centroid {
        Embedding centroid;
        std::int64_t count = 0;
        friend bool operator==(const Centroid&, const Centroid&) = default;
    };
    struct MergedCentroid {
        std::optional<Embedding> centroid;
        std::int64_t count = 0;
        friend bool operator==(const MergedCentroid&, const MergedCentroid&) = default;
    };

    // Speech shorter than this adds a sample but leaves the centroid alone.
    static constexpr double minimumCentroidSpeech = 3.0;
    static constexpr std::size_t maximumRecentSamples = 3;

    // None for an empty list, an empty first vector, or vectors of different lengths.
    static std::optional<Embedding> meanEmbedding(std::span<const Embedding> embeddings);
    // (current × count + new) ÷ (count + 1); none for an empty vector or a length mismatch.
    static std::optional<Centroid> updateCentroid(const std::optional<Embedding>& current, std::int64_t count,
                                                  const Embedding& with);
    // Count-weighted mean of two centroids, carrying the total count.
    static MergedCentroid mergeCentroids(const std::optional<Embedding>& a, std::int64_t aCount,
                                         const std::optional<Embedding>& b, std::int64_t bCount);

    // The older voice data of a voice that has samples or a centroid but no confirmations.
    static std::optional<SpeakerVoiceBaseline> inferredBaseline(const StoredSpeaker& speaker);
    // The voice rebuilt from its baseline and confirmations; none without either.
    static std::optional<StoredSpeaker> recomputedSpeaker(const std::string& name,
                                                          const std::optional<SpeakerVoiceBaseline>& baseline,
                                                          const std::vector<SpeakerConfirmation>& confirmations,
                                                          bool isSynthetic, const std::optional<std::string>& personID);
    // Every voice rebuilt without the confirmations of meeting `slug` (only those of
    // `clusterIDs` when given and not empty). A voice left with nothing is kept empty with
    // `preserveEmptyProfiles`, else dropped.
    static std::vector<StoredSpeaker> removingConfirmations(const std::string& slug,
                                                            std::span<const StoredSpeaker> speakers,
                                                            const std::optional<std::set<std::string>>& clusterIDs,
                                                            bool preserveEmptyProfiles);
};
