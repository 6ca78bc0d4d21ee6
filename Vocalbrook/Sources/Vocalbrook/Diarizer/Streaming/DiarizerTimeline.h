#pragma once

#include "DiarizerTimelineTypes.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace vocalbrook {

// The hysteresis state of one slot after the last finalized frame.
struct SegmentScratch {
    static constexpr std::int64_t noFrame = std::numeric_limits<std::int64_t>::min();
    bool speaking = false;
    bool hasSegment = false;
    std::int64_t startFrame = noFrame;
    std::int64_t endFrame = noFrame;
    float activitySum = 0.0f;
    std::int64_t activeFrameCount = 0;
    std::int64_t unmergedStartFrame = noFrame;
    float unmergedActivitySum = 0.0f;
    std::int64_t unmergedActiveFrameCount = 0;
    friend bool operator==(const SegmentScratch&, const SegmentScratch&) = default;
};

// The per-speaker timeline every streaming diarizer writes: finalized and tentative segments per
// slot, a bounded history of raw finalized values, snapshots and speaker records. One mutex;
// record mutexes are only taken inside it.
class DiarizerTimeline {
public:
    using SpeakerMap = std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>>;

    struct Snapshot {
        std::map<std::int64_t, DiarizerSpeaker::Snapshot> speakers;
        std::vector<float> finalizedPredictions;
        std::vector<float> tentativePredictions;
        std::int64_t numFinalizedFrames = 0;
        std::vector<SegmentScratch> scratches;  // the timeline's own business
    };
    struct ConfiguredSnapshot {
        DiarizerTimelineConfig config;
        Snapshot snapshot;
    };
    // What a reset may keep; no operation takes it yet.
    enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

    explicit DiarizerTimeline(DiarizerTimelineConfig config);
    DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
    explicit DiarizerTimeline(const ConfiguredSnapshot& configured);
    DiarizerTimeline(const DiarizerTimeline&) = delete;
    DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

    static std::expected<std::unique_ptr<DiarizerTimeline>, DiarizerTimelineError>
    make(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
         DiarizerTimelineConfig config, bool isComplete);
    static std::expected<std::unique_ptr<DiarizerTimeline>, DiarizerTimelineError>
    make(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete);

    const DiarizerTimelineConfig& config() const noexcept { return m_config; }
    std::int64_t speakerCapacity() const noexcept { return m_config.numSpeakers; }

    std::vector<float> finalizedPredictions() const;
    std::vector<float> tentativePredictions() const;
    std::int64_t numFinalizedFrames() const;
    std::int64_t numTentativeFrames() const;
    std::int64_t numFrames() const;
    SpeakerMap speakers() const;
    bool hasSegments() const;
    float finalizedDuration() const;
    float tentativeDuration() const;
    float duration() const;

    std::expected<DiarizerTimelineUpdate, DiarizerTimelineError>
    addPredictions(std::span<const float> finalizedPredictions, std::span<const float> tentativePredictions);
    std::expected<DiarizerTimelineUpdate, DiarizerTimelineError> addChunk(const DiarizerChunkResult& chunk);
    std::expected<DiarizerTimelineUpdate, DiarizerTimelineError> addChunkUnlocked(const DiarizerChunkResult& chunk);

    void finalize();
    void finalizeUnlocked();
    // The predicate runs with the timeline's mutex held and must not call the timeline.
    void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keep);
    void reset(bool keepingSpeakers);
    void resetUnlocked(bool keepingSpeakers);
    std::expected<DiarizerTimelineUpdate, DiarizerTimelineError>
    rebuild(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions, bool keepingSpeakers,
            bool isComplete);

    void rollback(const Snapshot& snapshot, bool keepingSpeakers);
    Snapshot takeSnapshot() const;

    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> name,
                                                   std::optional<std::int64_t> atIndex);
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(const std::shared_ptr<DiarizerSpeaker>& speaker,
                                                   std::optional<std::int64_t> atIndex, bool transferCurrentSegment);
    std::shared_ptr<DiarizerSpeaker> removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment);

    // NaN outside the stored finalized (or current tentative) frames.
    float probability(std::int64_t speaker, std::int64_t frame) const;
    float tentativeProbability(std::int64_t speaker, std::int64_t frame) const;

private:
    std::optional<DiarizerTimelineError> verifyPredictionCounts(std::size_t finalized, std::size_t tentative) const;
    void updateSegments(std::span<const float> predictions, bool isFinalized, bool addTrailingTentative,
                        std::vector<DiarizerSegment>& finalOut, std::vector<DiarizerSegment>& tentativeOut);
    void emit(std::int64_t slot, std::int64_t start, std::int64_t end, float sum, std::int64_t count, bool final,
              std::vector<DiarizerSegment>& finalOut, std::vector<DiarizerSegment>& tentativeOut);
    void trimPredictions();
    void rebuildUnlocked(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                         bool keepingSpeakers, bool isComplete, DiarizerTimelineUpdate* update);

    mutable std::mutex m_lock;
    const DiarizerTimelineConfig m_config;
    SpeakerMap m_speakers;
    std::vector<float> m_finalizedPredictions;
    std::vector<float> m_tentativePredictions;
    std::int64_t m_finalizedCursorFrame = 0;
    std::vector<SegmentScratch> m_scratches;
};

}  // namespace vocalbrook
