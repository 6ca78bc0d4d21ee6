#pragma once

#include "Nemotron3FeatureLoader.h"
#include "Nemotron3Models.h"
#include "Nemotron3StateUpdater.h"

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace vocalbrook {

// Who speaks when, for up to eight slots at 10 ms, with the Nemotron-3 streaming model: a whole
// buffer at once, or audio appended and run chunk by chunk. 16 kHz mono in; callers serialise.
class Nemotron3Diarizer {
public:
    struct PipelineProfile {
        double melSeconds = 0, chunkSliceSeconds = 0, inferenceSeconds = 0, inputPrepSeconds = 0, predictSeconds = 0,
               readbackSeconds = 0, stateUpdateSeconds = 0, outputAppendSeconds = 0, totalSeconds = 0;
        std::int64_t chunkCount = 0, skippedChunks = 0;
    };
    struct Complete {
        std::vector<float> probabilities;
        std::int64_t frameCount = 0;
    };

    Nemotron3Diarizer(Nemotron3Config config, std::unique_ptr<Nemotron3Models> models);

    void reset();
    std::expected<Complete, Nemotron3Error> processComplete(std::span<const float> samples,
                                                            std::optional<std::vector<bool>> speechMask = std::nullopt,
                                                            std::stop_token stop = {});
    // Refused once the stream is finished, until reset().
    std::expected<void, Nemotron3Error> appendAudio(std::span<const float> samples);
    std::expected<std::vector<Nemotron3ChunkResult>, Nemotron3Error> processBufferedAudio(std::stop_token stop = {});
    std::expected<std::vector<Nemotron3ChunkResult>, Nemotron3Error> finishStream(std::stop_token stop = {});
    std::expected<Nemotron3ChunkResult, Nemotron3Error> step(std::span<const float> chunkFeatures,
                                                             std::int64_t chunkMelLength, std::int64_t leftOffset,
                                                             std::int64_t rightOffset);

    static std::vector<Nemotron3Segment> segments(std::span<const float> probabilities, std::int64_t frameCount,
                                                  std::int64_t numSpeakers, float threshold, float frameSeconds,
                                                  float minDurationSeconds)
    {
        return nemotron3Segments(probabilities, frameCount, numSpeakers, threshold, frameSeconds, minDurationSeconds);
    }

    const Nemotron3Config& config() const noexcept { return m_config; }
    std::int64_t streamedFrameCount() const noexcept { return m_streamedFrameCount; }
    const PipelineProfile& lastProfile() const noexcept { return m_lastProfile; }
    const Nemotron3StreamingState& state() const noexcept { return m_state; }
    bool streamFinished() const noexcept { return m_streamFinished; }

private:
    std::expected<Nemotron3ChunkResult, Nemotron3Error> modelStep(std::span<const float> features, std::int64_t length,
                                                                  std::int64_t leftOffset, std::int64_t rightOffset,
                                                                  PipelineProfile* profile);
    std::expected<std::vector<Nemotron3ChunkResult>, Nemotron3Error> runChunks(bool final, std::stop_token stop);
    std::pair<std::int64_t, std::int64_t> contexts(std::int64_t leftOffset, std::int64_t rightOffset) const noexcept;

    Nemotron3Config m_config;
    std::unique_ptr<Nemotron3Models> m_models;
    Nemotron3StateUpdater m_updater;
    Nemotron3StreamingState m_state;
    Nemotron3StreamingFrontend m_frontend;
    bool m_streamFinished = false;
    std::int64_t m_streamedFrameCount = 0;
    PipelineProfile m_lastProfile;
    // Results of chunks that ran in a call that then failed: they lead the next call's.
    std::vector<Nemotron3ChunkResult> m_pending;
    AppLogger m_logger{"Nemotron3Diarizer"};
};

}  // namespace vocalbrook
