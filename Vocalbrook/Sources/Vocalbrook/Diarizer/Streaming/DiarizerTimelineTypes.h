#pragma once

#include "Vocalbrook/Shared/UUID.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// Scale in which a segment reports its mean activity.
enum class DiarizerActivityType { sigmoids, logits };

std::string_view toString(DiarizerActivityType type) noexcept;
std::ostream& operator<<(std::ostream& os, DiarizerActivityType type);
// The value averaged into a segment's activity for one raw prediction.
float evaluationFunction(DiarizerActivityType type, float value) noexcept;

// Seconds to frames: nearest integer, halves away from zero.
std::int64_t framesForSeconds(double seconds, float frameDurationSeconds) noexcept;

// How per-frame speaker activities become segments.
struct DiarizerTimelineConfig {
    std::int64_t numSpeakers = 1;
    float frameDurationSeconds = 0.08f;
    float onsetThreshold = 0.5f;
    float offsetThreshold = 0.5f;
    std::int64_t onsetPadFrames = 0;
    std::int64_t offsetPadFrames = 0;
    std::int64_t minFramesOn = 0;
    std::int64_t minFramesOff = 0;
    std::optional<std::int64_t> maxStoredFrames;  // none keeps all finalized values, 0 none
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    bool storeSegments = true;

    static DiarizerTimelineConfig make(std::optional<std::int64_t> numSpeakers,
                                       std::optional<float> frameDurationSeconds, float onsetThreshold,
                                       float offsetThreshold, std::int64_t onsetPadFrames,
                                       std::int64_t offsetPadFrames, std::int64_t minFramesOn,
                                       std::int64_t minFramesOff, DiarizerActivityType activityType,
                                       std::optional<std::int64_t> maxStoredFrames, bool storeSegments);
    static DiarizerTimelineConfig makeWithSeconds(std::optional<std::int64_t> numSpeakers,
                                                  std::optional<float> frameDurationSeconds, float onsetThreshold,
                                                  float offsetThreshold, double onsetPadSeconds,
                                                  double offsetPadSeconds, double minDurationOn,
                                                  double minDurationOff, DiarizerActivityType activityType,
                                                  std::optional<std::int64_t> maxStoredFrames, bool storeSegments);
    static DiarizerTimelineConfig defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds);
    static const DiarizerTimelineConfig sortformerDefault;

    float onsetPadSeconds() const noexcept { return frameDurationSeconds * static_cast<float>(onsetPadFrames); }
    float offsetPadSeconds() const noexcept { return frameDurationSeconds * static_cast<float>(offsetPadFrames); }
    float minDurationOn() const noexcept { return frameDurationSeconds * static_cast<float>(minFramesOn); }
    float minDurationOff() const noexcept { return frameDurationSeconds * static_cast<float>(minFramesOff); }
    void setOnsetPadSeconds(double seconds) noexcept { onsetPadFrames = framesForSeconds(seconds, frameDurationSeconds); }
    void setOffsetPadSeconds(double seconds) noexcept { offsetPadFrames = framesForSeconds(seconds, frameDurationSeconds); }
    void setMinDurationOn(double seconds) noexcept { minFramesOn = framesForSeconds(seconds, frameDurationSeconds); }
    void setMinDurationOff(double seconds) noexcept { minFramesOff = framesForSeconds(seconds, frameDurationSeconds); }

    friend bool operator==(const DiarizerTimelineConfig&, const DiarizerTimelineConfig&) = default;
};

// One segment of one slot: frames [startFrame, endFrame).
struct DiarizerSegment {
    UUID id = UUID::make();
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    bool isFinalized = false;
    float frameDurationSeconds = 0.08f;
    float activity = 0.0f;

    DiarizerSegment() = default;
    DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                    float frameDurationSeconds, float activity = 0.0f);
    static DiarizerSegment fromTimes(std::int64_t speakerIndex, double startTime, double endTime, bool finalized,
                                     float frameDurationSeconds, float activity = 0.0f);

    float startTime() const noexcept { return frameDurationSeconds * static_cast<float>(startFrame); }
    float endTime() const noexcept { return frameDurationSeconds * static_cast<float>(endFrame); }
    std::int64_t length() const noexcept { return endFrame - startFrame; }
    float duration() const noexcept { return frameDurationSeconds * static_cast<float>(length()); }
    std::string speakerLabel() const;

    // Segments that only touch overlap.
    bool overlaps(const DiarizerSegment& other) const noexcept;
    void absorb(const DiarizerSegment& other) noexcept;
    void extendEnd(std::int64_t frame) noexcept;
    void extendStart(std::int64_t frame) noexcept;

    // Same frames and slot; id, flag and activity are ignored.
    friend bool operator==(const DiarizerSegment& a, const DiarizerSegment& b) noexcept
    {
        return a.startFrame == b.startFrame && a.endFrame == b.endFrame && a.speakerIndex == b.speakerIndex;
    }
    friend bool operator<(const DiarizerSegment& a, const DiarizerSegment& b) noexcept;
};

// The lock-guarded record of one speaker slot. Shared between the timeline and its readers.
class DiarizerSpeaker {
public:
    struct Snapshot {
        std::optional<std::string> name;
        std::int64_t index = 0;
        std::vector<DiarizerSegment> finalizedSegments;
        std::vector<DiarizerSegment> tentativeSegments;
    };

    DiarizerSpeaker(UUID id, std::int64_t index, std::optional<std::string> name);
    explicit DiarizerSpeaker(const Snapshot& snapshot);
    DiarizerSpeaker(const DiarizerSpeaker&) = delete;
    DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

    const UUID& id() const noexcept { return m_id; }
    // Read and written under the lock too: a C++ data race would be undefined, not just stale.
    std::optional<std::string> name() const;
    void setName(std::optional<std::string> name);
    std::int64_t index() const;
    void setIndex(std::int64_t index);

    std::vector<DiarizerSegment> finalizedSegments() const;
    void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    std::vector<DiarizerSegment> tentativeSegments() const;
    void setTentativeSegments(std::vector<DiarizerSegment> segments);

    std::string description() const;
    bool hasSegments() const;
    std::size_t segmentCount() const;
    std::size_t finalizedSegmentCount() const;
    std::size_t tentativeSegmentCount() const;
    std::optional<DiarizerSegment> lastSegment() const;
    float speechDuration() const;
    float finalizedSpeechDuration() const;
    float tentativeSpeechDuration() const;
    std::int64_t numSpeechFrames() const;
    std::int64_t numFinalizedSpeechFrames() const;
    std::int64_t numTentativeSpeechFrames() const;

    void rename(std::optional<std::string> name);
    void reassign(std::int64_t slot);
    void finalize();
    void reset();
    void rollback(const Snapshot& snapshot, bool keepingName);
    Snapshot takeSnapshot() const;
    void clearTentative(bool keepingCapacity);
    void appendTentative(const DiarizerSegment& segment);
    void appendFinalized(const DiarizerSegment& segment);
    void append(const DiarizerSegment& segment);
    std::optional<DiarizerSegment> popLastTentative();
    std::optional<DiarizerSegment> popLastFinalized();
    std::optional<DiarizerSegment> popLast(bool fromFinalized);
    std::optional<DiarizerSegment> popLast();
    // The predicate runs under the record's lock; an exception it throws removes nothing.
    std::optional<DiarizerSegment> popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate);

private:
    mutable std::mutex m_lock;
    UUID m_id;
    std::optional<std::string> m_name;
    std::int64_t m_index = 0;
    std::vector<DiarizerSegment> m_finalizedSegments;
    std::vector<DiarizerSegment> m_tentativeSegments;
};

// One chunk of predictions as a writer hands it over; frame-major, numSpeakers values per frame.
struct DiarizerChunkResult {
    std::vector<float> finalizedPredictions;
    std::int64_t finalizedFrameCount = 0;
    std::int64_t startFrame = 0;
    std::vector<float> tentativePredictions;
    std::int64_t tentativeFrameCount = 0;

    std::int64_t tentativeStartFrame() const noexcept { return startFrame + finalizedFrameCount; }
    float probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const noexcept;
    float tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const noexcept;

    friend bool operator==(const DiarizerChunkResult&, const DiarizerChunkResult&) = default;
};

struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
    DiarizerChunkResult chunkResult;
};

struct DiarizerTimelineError {
    enum class Kind { misalignedFinalizedPredictions, misalignedTentativePredictions };
    Kind kind = Kind::misalignedFinalizedPredictions;
    std::int64_t count = 0;
    std::int64_t numSpeakers = 0;

    std::string userMessage() const;
    friend bool operator==(const DiarizerTimelineError&, const DiarizerTimelineError&) = default;
};

}  // namespace vocalbrook
