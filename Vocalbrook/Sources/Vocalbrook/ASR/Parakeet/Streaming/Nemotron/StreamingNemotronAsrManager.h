#pragma once

#include "NemotronStreamingConfig.h"

#include "Vocalbrook/ASR/Parakeet/ASRTypes.h"
#include "Vocalbrook/ASR/Parakeet/Streaming/StreamingHelpers.h"
#include "Vocalbrook/ASR/Parakeet/Streaming/Tokenizer.h"
#include "Vocalbrook/ASR/StreamingAsrManager.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/AudioConverter.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vocalbrook {

// English streaming recognition with the Nemotron 0.6B cache-aware model (560, 1120 or 2240 ms
// chunks): fixed chunks, the last mel frames of each carried into the next, encoder caches and
// decoder state carried from chunk to chunk, greedy RNN-T decoding.
//
// One mutex serialises the operations, which block on the caller's worker thread; the partial
// callback runs inside chunk decoding with the mutex held and must not call back in.
class StreamingNemotronAsrManager final : public StreamingAsrManager {
public:
    struct FinishResult {
        std::string text;
        std::vector<TokenTiming> timings;
    };

    // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
    explicit StreamingNemotronAsrManager(std::optional<MLModelConfiguration> configuration = std::nullopt,
                                         std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);

    // "Nemotron 0.6B (2240ms)": the loaded bundle's chunk length.
    std::string displayName() const override;

    std::expected<void, StreamingAsrError> loadModels(std::optional<std::filesystem::path> to,
                                                      std::optional<MLModelConfiguration> configuration,
                                                      ProgressHandler progressHandler);
    std::expected<void, StreamingAsrError> loadModels() override;
    std::expected<void, StreamingAsrError> loadModels(const std::filesystem::path& folder);

    std::expected<void, StreamingAsrError> appendAudio(const AudioPCMBuffer& buffer) override;
    std::expected<void, StreamingAsrError> processBufferedAudio() override;
    std::expected<std::string, StreamingAsrError> process(const AudioPCMBuffer& buffer);
    std::expected<std::string, StreamingAsrError> finish() override;
    std::expected<FinishResult, StreamingAsrError> finishWithTokenTimings();
    std::expected<void, StreamingAsrError> reset() override;
    void cleanup() override;

    void setPartialCallback(std::function<void(std::string)> callback);
    void setPartialTranscriptCallback(std::function<void(std::string)> callback) override;
    std::string getPartialTranscript() const override;
    std::vector<TokenTiming> getTokenTimings() const;
    std::vector<std::int64_t> getTokenIds() const;

    NemotronStreamingConfig config() const;
    MLModelConfiguration mlConfiguration() const;
    std::size_t bufferedSampleCount() const;
    std::int64_t processedChunks() const;

    // The first elements of the load-time probe's "mel" input: (i mod 17) × 0.01 + 0.1 in float.
    static float probeValue(std::int64_t index) noexcept;

private:
    std::expected<void, StreamingAsrError> loadFromFolderLocked(const std::filesystem::path& folder);
    std::expected<void, StreamingAsrError> resetStatesLocked();
    std::expected<void, StreamingAsrError> processBufferedLocked();
    std::expected<void, StreamingAsrError> processChunkLocked(std::span<const float> samples);
    std::expected<MLMultiArray::Pointer, StreamingAsrError> prependMelCache(const MLMultiArray& mel) const;
    std::expected<MLMultiArray::Pointer, StreamingAsrError> extractMelCache(const MLMultiArray& mel) const;
    std::expected<bool, StreamingAsrError> encoderProducesNonZeroOutput() const;
    std::expected<std::string, StreamingAsrError> finishLocked();
    std::string transcriptLocked() const;
    void resetLocked();

    mutable std::mutex m_lock;
    AppLogger m_logger{"NemotronStreaming"};
    std::optional<NemotronMelExtractor> m_melExtractor;
    std::shared_ptr<MLModel> m_encoder;
    std::shared_ptr<MLModel> m_decoder;
    std::shared_ptr<MLModel> m_joint;
    std::shared_ptr<MLModel> m_decoderJoint;
    AudioConverter m_audioConverter;
    std::optional<Tokenizer> m_tokenizer;
    NemotronStreamingConfig m_config;
    std::vector<float> m_audioBuffer;
    std::vector<std::int64_t> m_accumulatedTokenIds;
    std::vector<TokenTiming> m_accumulatedTokenTimings;
    std::int64_t m_absoluteFrameBase = 0;
    std::vector<TokenTiming> m_lastFinishTokenTimings;
    MLMultiArray::Pointer m_cacheChannel;
    MLMultiArray::Pointer m_cacheTime;
    MLMultiArray::Pointer m_cacheLen;
    MLMultiArray::Pointer m_melCache;
    MLMultiArray::Pointer m_hState;
    MLMultiArray::Pointer m_cState;
    std::int32_t m_lastToken = 1024;
    std::function<void(std::string)> m_partialCallback;
    std::optional<NemotronChunkSize> m_requestedChunkSize;
    std::int64_t m_processedChunks = 0;
    MLModelConfiguration m_mlConfiguration;
};

}  // namespace vocalbrook
