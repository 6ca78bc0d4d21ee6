#pragma once

#include "LSEENDFeatureProvider.h"

#include "Vocalbrook/Diarizer/Streaming/Diarizer.h"
#include "Vocalbrook/Shared/AppLogger.h"

#include <memory>
#include <optional>

namespace vocalbrook {

// The LS-EEND streaming diarizer: audio pieces of any length become model chunks through the
// front end, the model runs once per chunk, and every probability is final at once in the
// timeline. Callers serialise the calls on one diarizer.
class LSEENDDiarizer final : public Diarizer {
public:
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    static std::expected<std::unique_ptr<LSEENDDiarizer>, LSEENDError>
    make(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    std::expected<void, LSEENDError> initialize(std::shared_ptr<LSEENDModel> model);
    std::expected<void, LSEENDError> initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize step,
                                                const std::optional<std::filesystem::path>& cacheDirectory,
                                                MLComputeUnits computeUnits, ProgressHandler progressHandler = {});

    bool isAvailable() const override { return m_isAvailable; }
    std::int64_t numFramesProcessed() const override { return m_timeline->numFinalizedFrames(); }
    std::optional<std::int64_t> targetSampleRate() const override { return m_targetSampleRate; }
    std::optional<double> modelFrameHz() const override { return m_modelFrameHz; }
    std::optional<std::int64_t> numSpeakers() const override { return m_numSpeakers; }
    std::shared_ptr<DiarizerTimeline> timeline() const override { return m_timeline; }
    void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) { m_timeline = std::move(timeline); }

    std::expected<void, DiarizerFailure> addAudio(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    std::expected<std::optional<DiarizerTimelineUpdate>, DiarizerFailure> process(std::stop_token stop = {}) override;
    std::expected<std::optional<DiarizerTimelineUpdate>, DiarizerFailure>
    process(std::span<const float> samples, std::optional<double> sourceSampleRate, std::stop_token stop = {}) override;
    std::expected<std::shared_ptr<DiarizerTimeline>, DiarizerFailure>
    processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                    std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                    DiarizerProgressCallback progressCallback, std::stop_token stop = {}) override;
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
    std::expected<std::optional<DiarizerTimelineUpdate>, DiarizerFailure> finalizeSession(std::stop_token stop = {}) override;

    // The engine's own error for the last failure of a Diarizer member.
    const std::optional<LSEENDError>& lastError() const noexcept { return m_lastError; }
    std::int64_t framesFedToModel() const noexcept { return m_framesFedToModel; }

private:
    std::expected<std::optional<DiarizerTimelineUpdate>, LSEENDError> flush(bool recordFrames,
                                                                            const DiarizerProgressCallback& progress,
                                                                            std::stop_token stop);
    std::expected<void, LSEENDError> flush(bool recordFrames, bool finalizeOnCompletion,
                                           const DiarizerProgressCallback& progress, std::stop_token stop);
    std::expected<void, LSEENDError> prepareWholeRecording(std::optional<bool> keepingEnrolledSpeakers);
    std::expected<std::shared_ptr<DiarizerSpeaker>, LSEENDError>
    enroll(std::span<const float> samples, std::optional<double> sourceSampleRate, std::optional<std::string> name,
           bool overwriting, std::stop_token stop);
    DiarizerFailure failure(LSEENDError error);

    std::shared_ptr<LSEENDModel> m_model;
    std::unique_ptr<LSEENDFeatureProvider> m_session;
    std::shared_ptr<DiarizerTimeline> m_timeline;
    bool m_isAvailable = false;
    std::optional<std::int64_t> m_targetSampleRate;
    std::optional<double> m_modelFrameHz;
    std::optional<std::int64_t> m_numSpeakers;
    std::int64_t m_framesFedToModel = 0;
    DiarizerTimelineConfig m_timelineConfig;
    bool m_finalized = false;
    std::optional<LSEENDError> m_lastError;
    AppLogger m_logger{"LSEENDDiarizer"};
};

}  // namespace vocalbrook
