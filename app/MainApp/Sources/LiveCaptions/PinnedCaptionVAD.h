#pragma once

#include "Inference/PinnedModelRuntime.h"
#include "ASR/BrookVAD.h"

#include <memory>
#include <optional>

// The captions' voice-activity service over the pinned Silero model: installed and loaded on
// first use, once, for every pipeline that shares it; a failed load is tried again next time.
class PinnedCaptionVAD final : public BrookVAD {
public:
    PinnedCaptionVAD(float threshold, std::shared_ptr<PinnedModelRuntime> runtime);

    QCoro::Task<std::expected<void, vocalbrook::VadError>> ensureLoaded() override;
    QCoro::Task<std::expected<vocalbrook::VadStreamResult, vocalbrook::VadError>>
    processStreamingChunk(std::vector<float> chunk, vocalbrook::VadStreamState state, int timeResolution) override;

    float threshold() const noexcept { return m_threshold; }

private:
    struct Loaded {
        std::shared_ptr<vocalbrook::VadManager> manager;
    };
    QCoro::Task<> load();

    float m_threshold;
    std::shared_ptr<PinnedModelRuntime> m_runtime;
    SingleFlight m_load;
    std::shared_ptr<Loaded> m_loaded = std::make_shared<Loaded>();
    std::optional<vocalbrook::VadError> m_loadError;
};
