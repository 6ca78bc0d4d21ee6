#pragma once

#include "RnntDecoder.h"

#include "Vocalbrook/ASR/Parakeet/Streaming/Tokenizer.h"
#include "Vocalbrook/ASR/StreamingAsrManager.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/AudioConverter.h"
#include "Vocalbrook/Shared/AudioMelSpectrogram.h"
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

struct StreamingEouOptions {
    // After each confirmed end of utterance (and its callback) the ids, token times and pieces
    // start over, and confirmation re-arms at the next window with tokens, so every utterance of
    // a long recording is confirmed on its own. Off: only the first is.
    bool startNewUtteranceAfterEou = false;
};

// English streaming recognition with the 120M end-of-utterance model: overlapping windows through
// a cache-aware encoder whose caches carry from window to window, RNN-T decoding, and a confirmed
// end of utterance once the model's end-of-utterance token has been followed by enough silence.
//
// One mutex serialises the operations; they block on the caller's worker thread. The callbacks
// run synchronously inside the window decoding, with the mutex held: they only record or
// forward, and never call back into the recogniser.
class StreamingEouAsrManager final : public StreamingAsrManager,
                                     public StreamingAsrTokenTimestampProvider,
                                     public StreamingAsrRawTokenProvider,
                                     public StreamingAsrEouProvider {
public:
    using TextCallback = std::function<void(std::string)>;
    using Options = StreamingEouOptions;

    explicit StreamingEouAsrManager(MLModelConfiguration configuration = {},
                                    StreamingChunkSize chunkSize = StreamingChunkSize::ms320,
                                    std::int64_t eouDebounceMs = 1280, bool debugFeatures = false,
                                    Options options = {});

    // "Parakeet EOU 120M (630ms)" for the 320 ms size: the window length, not the variant's name.
    std::string displayName() const override;

    // Downloads the chunk size's model set below `to` (default: the package's models directory +
    // "parakeet-eou-streaming") when it is missing, and loads it.
    std::expected<void, StreamingAsrError> loadModels(std::optional<std::filesystem::path> to,
                                                      std::optional<MLModelConfiguration> configuration,
                                                      ProgressHandler progressHandler);
    std::expected<void, StreamingAsrError> loadModels() override;
    // Loads a folder that already holds the model set.
    std::expected<void, StreamingAsrError> loadModels(const std::filesystem::path& folder);

    std::expected<void, StreamingAsrError> appendAudio(const AudioPCMBuffer& buffer) override;
    std::expected<void, StreamingAsrError> processBufferedAudio() override;
    // appendAudio, then processBufferedAudio; always the empty text (text comes by callback).
    std::expected<std::string, StreamingAsrError> process(const AudioPCMBuffer& buffer);
    // Appends seconds × 16000 zero samples (fraction dropped) without decoding them. A negative
    // or non-finite duration is refused.
    std::expected<void, StreamingAsrError> injectSilence(double seconds);
    std::expected<std::string, StreamingAsrError> finish() override;
    std::expected<void, StreamingAsrError> reset() override;
    void cleanup() override;

    void setEouCallback(TextCallback callback);
    void setPartialCallback(TextCallback callback);
    void setPartialTranscriptCallback(std::function<void(std::string)> callback) override;
    std::string getPartialTranscript() const override;

    std::vector<std::int64_t> getTokenTimestampsMs() const override;
    std::vector<std::string> getRawTokenStrings() const override;
    std::vector<std::int64_t> getEouTimestampsMs() const override;
    std::vector<std::int64_t> getTokenIds() const;

    // {"mel_features": [...], "count": n}, pretty-printed.
    std::expected<void, StreamingAsrError> saveDebugFeatures(const std::filesystem::path& file) const;

    static std::vector<std::int64_t> computeTokenTimestampsMs(std::int64_t baseFrame,
                                                               std::span<const std::int64_t> tokenFrames,
                                                               std::int64_t frameDurationMs);

    StreamingChunkSize chunkSize() const noexcept { return m_chunkSize; }
    bool debugFeatures() const noexcept { return m_debugFeatures; }
    std::int64_t eouDebounceMs() const;
    void setEouDebounceMs(std::int64_t milliseconds);
    MLModelConfiguration configuration() const;
    void setConfiguration(MLModelConfiguration configuration);
    bool eouDetected() const;
    std::size_t bufferedSampleCount() const;
    std::int64_t processedChunks() const;
    bool usesFusedDecoder() const;

private:
    std::expected<void, StreamingAsrError> loadFromFolderLocked(const std::filesystem::path& folder);
    std::expected<void, StreamingAsrError> makeFreshCachesLocked();
    std::expected<void, StreamingAsrError> processBufferedLocked();
    std::expected<void, StreamingAsrError> decodeWindowLocked(std::span<const float> window);
    void debounceLocked(bool emittedTokens, bool decoderReportedEou);
    std::string transcriptLocked() const;
    void resetLocked();

    mutable std::mutex m_lock;
    AppLogger m_logger{"StreamingEOU"};
    std::int64_t m_processedChunks = 0;
    std::shared_ptr<MLModel> m_streamingEncoder;
    std::shared_ptr<MLModel> m_decoder;
    std::shared_ptr<MLModel> m_joint;
    std::optional<RnntDecoder> m_rnntDecoder;
    AudioConverter m_audioConverter;
    std::optional<Tokenizer> m_tokenizer;
    AudioMelSpectrogram m_melProcessor;
    StreamingChunkSize m_chunkSize;
    std::int64_t m_hopLength = 160;
    std::vector<float> m_audioBuffer;
    std::vector<std::int64_t> m_accumulatedTokenIds;
    std::vector<std::int64_t> m_accumulatedTokenTimestampsMs;
    std::vector<std::string> m_accumulatedRawTokenStrings;
    std::vector<std::int64_t> m_accumulatedEouTimestampsMs;
    bool m_eouDetected = false;
    TextCallback m_eouCallback;
    TextCallback m_partialCallback;
    std::int64_t m_eouDebounceMs = 1280;
    std::optional<std::int64_t> m_eouFirstDetectedAt;
    std::int64_t m_totalSamplesProcessed = 0;
    MLModelConfiguration m_configuration;
    bool m_debugFeatures = false;
    std::vector<float> m_debugFeatureBuffer;
    MLMultiArray::Pointer m_preCache;
    MLMultiArray::Pointer m_cacheLastChannel;
    MLMultiArray::Pointer m_cacheLastTime;
    MLMultiArray::Pointer m_cacheLastChannelLen;
    Options m_options;
};

}  // namespace vocalbrook
