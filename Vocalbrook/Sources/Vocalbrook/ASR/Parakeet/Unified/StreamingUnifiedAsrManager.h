#pragma once

#include "UnifiedComponents.h"

#include "Vocalbrook/ASR/Parakeet/ASRTypes.h"
#include "Vocalbrook/ASR/StreamingAsrManager.h"
#include "Vocalbrook/ASR/VocabularyBoosting.h"
#include "Vocalbrook/Shared/AudioConverter.h"

#include <mutex>

namespace vocalbrook {

// Streaming recognition with a Parakeet Unified model at a fixed latency: overlapping windows of
// left context, chunk and look-ahead; each window decodes only frames not decoded before whose
// look-ahead is complete. Optionally rescores the text with a custom vocabulary in segments of
// about 15 s. One mutex serialises the operations, so audio appended while a window decodes
// waits and is kept; the partial callback runs inside the operation and must not call back in.
class StreamingUnifiedAsrManager final : public StreamingAsrManager {
public:
    StreamingUnifiedAsrManager(std::optional<MLModelConfiguration> configuration, UnifiedConfig config,
                               UnifiedEncoderPrecision encoderPrecision, VocabularyBoostingFactory boostingFactory = {});

    std::string displayName() const override;  // "Parakeet Unified 0.6B (2080ms)"

    std::expected<void, StreamingAsrError> loadModels(std::optional<std::filesystem::path> to,
                                                      std::optional<MLModelConfiguration> configuration,
                                                      ProgressHandler progressHandler);
    std::expected<void, StreamingAsrError> loadModels() override;
    std::expected<void, StreamingAsrError> loadModels(const std::filesystem::path& folder);

    std::expected<void, VocabularyBoostingError> configureVocabularyBoosting(
        const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
        const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

    std::expected<void, StreamingAsrError> appendAudio(const AudioPCMBuffer& buffer) override;
    std::expected<void, StreamingAsrError> appendSamples(std::span<const float> samples);
    std::expected<void, StreamingAsrError> processBufferedAudio() override;
    std::expected<std::string, StreamingAsrError> finish() override;
    std::expected<void, StreamingAsrError> reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(std::function<void(std::string)> callback) override;
    std::string getPartialTranscript() const override;

    std::vector<TokenTiming> consumeTokenTimings();
    std::vector<WordTiming> consumeWordTimings();

    const UnifiedConfig& config() const noexcept { return m_config; }
    UnifiedEncoderPrecision encoderPrecision() const noexcept { return m_encoderPrecision; }
    MLModelConfiguration mlConfiguration() const;
    std::string encoderFile() const;
    std::size_t bufferedSampleCount() const;
    UnifiedStreamingWindower windower() const;

private:
    UnifiedLoadPlan loadPlan() const;
    std::expected<void, StreamingAsrError> loadFromFolderLocked(const std::filesystem::path& folder);
    std::expected<void, StreamingAsrError> runLocked(bool isFinal);
    std::expected<void, StreamingAsrError> processWindowLocked(const UnifiedStreamingWindower::Plan& plan);
    void trimLocked();
    void rescoreLocked(bool force);
    std::string transcriptLocked() const;
    void resetLocked();

    mutable std::mutex m_lock;
    AppLogger m_logger{"UnifiedStreaming"};
    std::optional<UnifiedModelSet> m_models;
    AudioConverter m_audioConverter;
    UnifiedConfig m_config;
    UnifiedEncoderPrecision m_encoderPrecision;
    std::vector<float> m_samples;
    std::int64_t m_samplesGlobalStart = 0;
    UnifiedStreamingWindower m_windower;
    std::string m_transcriptCache;
    std::vector<TokenTiming> m_pendingTokenTimings;
    std::function<void(std::string)> m_partialCallback;
    VocabularyBoostingFactory m_boostingFactory;
    std::unique_ptr<VocabularyBoostingSession> m_vocabularyBoosting;
    std::string m_rescoredTranscript;
    std::vector<TokenTiming> m_vocabTimings;
    std::vector<float> m_vocabAudio;
    std::int64_t m_vocabAudioGlobalStart = 0;
    double m_vocabSegmentSeconds = 15.0;
    double m_vocabPreRollSeconds = 1.0;
    MLModelConfiguration m_mlConfiguration;
};

}  // namespace vocalbrook
