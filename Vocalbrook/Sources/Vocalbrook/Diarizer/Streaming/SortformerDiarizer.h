#pragma once

#include "Diarizer.h"
#include "SortformerModels.h"
#include "SortformerStateUpdater.h"

#include "Vocalbrook/Shared/AppLogger.h"

#include <mutex>

namespace vocalbrook {

// The streaming end-to-end diarizer for up to four speakers. Audio becomes log-mel frames, the
// frames chunks with left and right context, each chunk one model step with the speaker cache
// and FIFO, and the predictions go to the timeline: a chunk's core frames as final, its right
// context as tentative. One lock serialises every operation, model steps included; the timeline's
// lock is taken inside it.
class SortformerDiarizer final : public Diarizer {
public:
    SortformerDiarizer(SortformerConfig config, const DiarizerTimelineConfig& timelineConfig);

    // Refuses a configuration with negative or overflowing sizes, and models whose declared
    // geometry differs from the configuration (configurationError).
    std::expected<void, SortformerError> initialize(SortformerModels models);
    std::expected<void, SortformerError> initialize(const std::filesystem::path& mainModelPath,
                                                    std::optional<MLComputeUnits> computeUnits = std::nullopt);

    const SortformerConfig& config() const noexcept { return m_config; }
    SortformerStreamingState state() const;

    bool isAvailable() const override;
    std::int64_t numFramesProcessed() const override;
    std::optional<std::int64_t> targetSampleRate() const override { return m_config.sampleRate; }
    std::optional<double> modelFrameHz() const override { return 1.0 / static_cast<double>(m_config.frameDurationSeconds()); }
    std::optional<std::int64_t> numSpeakers() const override { return m_config.numSpeakers; }
    std::shared_ptr<DiarizerTimeline> timeline() const override;

    std::expected<void, DiarizerFailure> addAudio(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    std::expected<std::optional<DiarizerTimelineUpdate>, DiarizerFailure> process(std::stop_token stop = {}) override;
    std::expected<std::optional<DiarizerTimelineUpdate>, DiarizerFailure>
    process(std::span<const float> samples, std::optional<double> sourceSampleRate, std::stop_token stop = {}) override;
    std::expected<std::shared_ptr<DiarizerTimeline>, DiarizerFailure>
    processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                    std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                    DiarizerProgressCallback progressCallback, std::stop_token stop = {}) override;
    // Reads a 16 kHz mono file block by block, computing its mel frames as they come (other
    // formats are converted whole first).
    std::expected<std::shared_ptr<DiarizerTimeline>, DiarizerFailure>
    processComplete(const std::filesystem::path& audioFile, std::optional<bool> keepingEnrolledSpeakers,
                    bool finalizeOnCompletion, DiarizerProgressCallback progressCallback,
                    std::stop_token stop = {}) override;
    void reset() override;
    void cleanup() override;
    std::expected<std::shared_ptr<DiarizerSpeaker>, DiarizerFailure>
    enrollSpeaker(std::span<const float> samples, std::optional<double> sourceSampleRate,
                  std::optional<std::string> name, bool overwritingAssignedSpeakerName,
                  std::stop_token stop = {}) override;
    std::expected<std::optional<DiarizerTimelineUpdate>, DiarizerFailure>
    finalizeSession(std::stop_token stop = {}) override;

    static DiarizerFailure failureOf(const SortformerError& error);

private:
    // A chunk cut from the feature buffer, consumed only once its step succeeded.
    struct PendingChunk {
        SortformerChunk chunk;
        std::int64_t nextStartFeat = 0;
    };
    struct PassOutcome {
        std::optional<DiarizerChunkResult> result;
        std::optional<SortformerError> error;
    };

    std::expected<std::vector<float>, SortformerError> normalizeSamples(std::span<const float> samples,
                                                                        std::optional<double> sourceSampleRate) const;
    std::optional<SortformerError> configurationProblem(const SortformerModels& models) const;
    void resetMelStreamLocked();
    void resetBuffersLocked(bool keepingSpeakers);
    void addAudioLocked(std::span<const float> samples);
    void padTailLocked();
    std::optional<PendingChunk> peekChunkLocked(bool finalFlush) const;
    void takeChunkLocked(const PendingChunk& pending);
    std::expected<StreamingUpdateResult, SortformerError> stepLocked(const SortformerChunk& chunk,
                                                                     const std::stop_token& stop);
    PassOutcome passLocked(bool finalFlush, const std::stop_token& stop);
    std::expected<std::optional<DiarizerTimelineUpdate>, SortformerError> processLocked(const std::stop_token& stop);
    bool decideKeepingLocked(std::optional<bool> keepingEnrolledSpeakers) const;
    std::expected<std::shared_ptr<DiarizerTimeline>, SortformerError>
    finishWholeRecordingLocked(std::vector<float> confirmed, std::vector<float> tentative, bool keeping,
                               bool finalizeOnCompletion);

    mutable std::mutex m_lock;
    const SortformerConfig m_config;
    AppLogger m_logger;
    SortformerStateUpdater m_stateUpdater;
    std::shared_ptr<DiarizerTimeline> m_timeline;
    SortformerStreamingState m_state;
    std::optional<SortformerModels> m_models;
    std::int64_t m_numFramesProcessed = 0;
    bool m_finalized = false;
    SortformerMelStream m_melStream;
    bool m_warnedDroppedAudio = false;
    std::vector<float> m_featureBuffer;
    std::int64_t m_startFeat = 0;
    std::int64_t m_chunkIndex = 0;
};

}  // namespace vocalbrook
