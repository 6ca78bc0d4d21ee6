#pragma once

#include "VadTypes.h"

#include "Vocalbrook/Shared/ANEMemoryOptimizer.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/AudioConverter.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// Runs the Silero voice-activity model (unified 256 ms, v6.2.1) over 16 kHz mono audio: one speech
// probability per 4096-sample chunk, with the recurrent state carried by the caller. A serialised
// object: calls run one at a time, the model call included. Independent streams may share one
// manager because each carries its own state.
class VadManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr std::size_t chunkSize = 4096;
    static constexpr std::size_t modelInputWidth = 4160;  // 64 context samples, then the chunk
    static constexpr std::string_view modelFileName = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

    // Over a model the caller loaded; with none, every chunk fails with notInitialized.
    VadManager(VadConfig config, std::shared_ptr<const MLModel> vadModel);

    // The last step of loading through the model hub: takes the Silero model out of the hub's
    // name-to-model map, or fails with modelLoadingFailed.
    static std::expected<std::unique_ptr<VadManager>, VadError>
    fromLoadedModels(VadConfig config, const std::map<std::string, std::shared_ptr<MLModel>>& models);

    // <user data folder>/Vocalbrook: the base of the models directory "Models".
    static std::filesystem::path getDefaultBaseDirectory();

    VadManager(const VadManager&) = delete;
    VadManager& operator=(const VadManager&) = delete;

    bool isAvailable() const noexcept { return m_vadModel != nullptr; }
    const VadConfig& config() const noexcept { return m_config; }
    const VadConfig& currentConfig() const noexcept { return m_config; }

    // One chunk (normally 4096 samples; cut or extended by its last sample to 4096).
    std::expected<VadResult, VadError> processChunk(std::span<const float> chunk,
                                                    const std::optional<VadState>& inputState = std::nullopt);
    // One result per consecutive 4096-sample chunk, from the initial state; the first failure ends it.
    std::expected<std::vector<VadResult>, VadError> processAudioSamples(std::span<const float> samples);
    std::expected<std::vector<VadResult>, VadError> process(std::span<const float> samples);
    std::expected<std::vector<VadResult>, VadError> process(const std::filesystem::path& audioFile);
    std::expected<std::vector<VadResult>, VadError> process(const AudioPCMBuffer& buffer);

    // Whole-buffer speech segmentation.
    std::expected<std::vector<VadSegment>, VadError> segmentSpeech(std::span<const float> samples,
                                                                   const VadSegmentationConfig& config);
    std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                          const VadSegmentationConfig& config) const;
    std::expected<std::vector<std::vector<float>>, VadError> segmentSpeechAudio(std::span<const float> samples,
                                                                                const VadSegmentationConfig& config);

    // Streaming detection: one chunk, the caller's state; at most one event per call.
    VadStreamState makeStreamState() const { return VadStreamState::initial(); }
    std::expected<VadStreamResult, VadError> processStreamingChunk(std::span<const float> chunk,
                                                                   const VadStreamState& state,
                                                                   const VadSegmentationConfig& config,
                                                                   bool returnSeconds, int timeResolution);

private:
    struct Loaded { };  // made from the hub's models: logs its own line
    VadManager(VadConfig config, std::shared_ptr<const MLModel> vadModel, Loaded);

    struct ModelOutput {
        float probability = 0.0f;
        std::vector<float> hiddenState;
        std::vector<float> cellState;
    };

    // Without the lock; callers hold it.
    std::expected<VadResult, VadError> processChunkLocked(std::span<const float> chunk,
                                                          const std::optional<VadState>& inputState);
    std::expected<std::vector<VadResult>, VadError> processAudioSamplesLocked(std::span<const float> samples);
    std::expected<ModelOutput, VadError> runModel(std::span<const float> chunk, const VadState& state);
    // The failing error's description on failure; runModel logs and wraps it.
    std::expected<ModelOutput, std::string> runModelSteps(std::span<const float> chunk, const VadState& state);

    AppLogger m_logger{"VadManager"};
    VadConfig m_config;
    AudioConverter m_audioConverter;
    ANEMemoryOptimizer m_memoryOptimizer;
    std::shared_ptr<const MLModel> m_vadModel;
    std::mutex m_lock;
};

// The output named like one of `names`: first an exact name holding a multi-array, then the first
// feature whose lower-cased name contains a lower-cased name of the list.
MLMultiArray::Pointer featureValue(const MLFeatureProvider& result,
                                   std::span<const std::string_view> matchingSubstrings);

}  // namespace vocalbrook
