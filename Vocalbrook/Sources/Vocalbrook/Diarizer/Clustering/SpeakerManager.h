#pragma once

#include "SpeakerTypes.h"

#include <Vocalbrook/Shared/AppLogger.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vocalbrook {

// The chunked diarizer's in-memory speaker database: one record per voice, keyed by id and walked
// in id order. A value: copies are independent. Never fails; a refusal is one log line with
// nothing changed.
class SpeakerManager {
public:
    static constexpr std::size_t embeddingSize = 256;

    struct SpeakerMatch {
        std::optional<std::string> id;
        float distance = 0.0f;
        friend bool operator==(const SpeakerMatch&, const SpeakerMatch&) = default;
    };
    struct MergeablePair {
        std::string speakerToMerge;
        std::string destination;
        friend bool operator==(const MergeablePair&, const MergeablePair&) = default;
    };
    struct GlobalStats {
        std::int64_t totalSpeakers = 0;
        float totalDuration = 0.0f;
        float averageConfidence = 0.0f;
        std::int64_t speakersWithHistory = 0;
        friend bool operator==(const GlobalStats&, const GlobalStats&) = default;
    };
    using Predicate = std::function<bool(const Speaker&)>;

    SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                   float minEmbeddingUpdateDuration);

    // Open to the package: the diarizer reads it; reassignment changes records in it.
    std::map<std::string, Speaker> speakerDatabase;
    float speakerThreshold;
    float embeddingThreshold;
    float minSpeechDuration;
    float minEmbeddingUpdateDuration;  // stored only

    const AppLogger& logger() const noexcept { return m_logger; }
    std::int64_t nextSpeakerId() const noexcept { return m_nextSpeakerId; }
    std::int64_t highestSpeakerId() const noexcept { return m_highestSpeakerId; }

    // The stored speaker the embedding joins (strictly nearer than the threshold), a new one when
    // the speech is long enough, else none. `confidence` and `newName` have no effect.
    std::optional<Speaker> assignSpeaker(std::span<const float> embedding, float speechDuration,
                                         float confidence = 1.0f, std::optional<float> speakerThreshold = std::nullopt,
                                         const std::optional<std::string>& newName = std::nullopt);
    SpeakerMatch findSpeaker(std::span<const float> embedding,
                             std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<std::pair<std::string, float>> findMatchingSpeakers(std::span<const float> embedding,
                                                                    std::optional<float> speakerThreshold
                                                                    = std::nullopt) const;
    std::vector<std::string> findSpeakers(const Predicate& predicate) const;

    void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                 bool preserveIfPermanent);
    void reset(bool keepIfPermanent = false);

    void makeSpeakerPermanent(const std::string& id);
    void revokePermanence(const std::string& id);
    void resetPermanentFlags();

    void mergeSpeaker(const std::string& source, const std::string& destination,
                      const std::optional<std::string>& mergedName = std::nullopt, bool stopIfPermanent = true);
    std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                                  bool excludeIfBothPermanent = true) const;

    void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
    void removeSpeakersInactive(SpeakerDate since, bool keepIfPermanent = true);
    void removeSpeakersInactive(double seconds, bool keepIfPermanent = true);
    void removeSpeakers(const Predicate& predicate, bool keepIfPermanent = true);

    void upsertSpeaker(const Speaker& speaker);
    void upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                       const std::vector<float>& currentEmbedding, float duration,
                       std::vector<RawEmbedding> rawEmbeddings, std::int64_t updateCount,
                       std::optional<SpeakerDate> createdAt, std::optional<SpeakerDate> updatedAt, bool isPermanent);

    bool hasSpeaker(const std::string& id) const { return speakerDatabase.contains(id); }
    std::size_t speakerCount() const noexcept { return speakerDatabase.size(); }
    std::vector<std::string> speakerIds() const;
    std::vector<std::string> permanentSpeakerIds() const;
    std::map<std::string, Speaker> getAllSpeakers() const { return speakerDatabase; }
    std::vector<Speaker> getSpeakerList() const;
    std::optional<Speaker> getSpeaker(const std::string& id) const;

    // Moves one stored segment embedding; false (and a warning) when a speaker or the segment is
    // missing, or when both ids are the same.
    bool reassignSegment(const UUID& segmentId, const std::string& from, const std::string& to);
    std::vector<std::string> getCurrentSpeakerNames() const;
    GlobalStats getGlobalSpeakerStats() const;

private:
    SpeakerMatch findClosestSpeaker(std::span<const float> embedding) const;
    void updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding, float duration,
                               float distance);
    std::optional<Speaker> createSpeaker(const std::vector<float>& embedding, float speechDuration, float distance);
    // Counters after a numeric id m was placed: next at least m + 1, or none left past the largest.
    void raiseCounters(std::int64_t placed);

    AppLogger m_logger{"SpeakerManager"};
    std::int64_t m_nextSpeakerId = 1;
    std::int64_t m_highestSpeakerId = 0;
    bool m_idsExhausted = false;  // the largest 64-bit id was given: no next number
};

}  // namespace vocalbrook
