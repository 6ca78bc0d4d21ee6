#pragma once

#include "Diarization/VoiceActivity.h"
#include "Inference/PinnedModelRuntime.h"

#include <Vocalbrook/VAD/VadManager.h>

#include <QThreadPool>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// The application's voice-activity service over the speech package's Silero detector. The model
// is installed and loaded on first use, once per instance: concurrent first callers share one
// load, and a failed load is forgotten so that the next call tries again. Shared by all callers
// (make it with make()); the threshold is fixed.
class PinnedBrookVAD final : public SpeechGating, public std::enable_shared_from_this<PinnedBrookVAD> {
public:
    static constexpr std::string_view pinnedModelID = "brook.silero.vad.v6.2.1";
    static constexpr double chunkSeconds = 0.256;  // 4096 samples at 16 kHz

    static std::shared_ptr<PinnedBrookVAD> make(float threshold, std::shared_ptr<PinnedModelRuntime> runtime);
    ~PinnedBrookVAD() override;

    QCoro::Task<std::expected<VadSegmentMap, VoiceActivityFailure>> detectSpeech(std::vector<float> samples) override;
    QCoro::Task<std::expected<std::pair<vocalbrook::VadStreamState, std::optional<vocalbrook::VadStreamEvent>>, VoiceActivityFailure>>
    processStreamingChunk(std::vector<float> chunk, vocalbrook::VadStreamState state);

    float threshold() const noexcept { return m_threshold; }
    int modelLoads() const;  // loads that succeeded

    // The map of one buffer from its chunk probabilities (chunk i starts at i × 0.256 s).
    static VadSegmentMap buildSegmentMap(const std::vector<float>& probabilities, float threshold);
    static std::vector<SpeechRegion> mergeCloseRegions(const std::vector<SpeechRegion>& regions, double maxGap);

private:
    using Detector = std::shared_ptr<vocalbrook::VadManager>;
    // Wrapped: GCC 12 recurses on std::expected<shared_ptr<…>> inside a QCoro task.
    struct LoadOutcome {
        std::expected<Detector, VoiceActivityFailure> value;
    };

    PinnedBrookVAD(float threshold, std::shared_ptr<PinnedModelRuntime> runtime);

    // Under the lock: the loaded detector, or the load to wait for (and whether this caller runs it).
    struct LoadStep {
        Detector detector;
        std::shared_future<LoadOutcome> pending;
        std::shared_ptr<std::promise<LoadOutcome>> toFulfil;
    };
    LoadStep nextLoadStep();
    QCoro::Task<LoadOutcome> detector();
    static QCoro::Task<LoadOutcome> load(std::weak_ptr<PinnedBrookVAD> service, float threshold,
                                         std::shared_ptr<PinnedModelRuntime> runtime);
    void commitLoaded(const Detector& detector);
    void forgetFailedLoad();

    const float m_threshold;
    std::shared_ptr<PinnedModelRuntime> m_runtime;
    mutable std::mutex m_loadLock;
    Detector m_manager;
    std::optional<std::shared_future<LoadOutcome>> m_loadingTask;
    int m_modelLoads = 0;
    QThreadPool m_waiters;  // threads that wait for another caller's load
};
