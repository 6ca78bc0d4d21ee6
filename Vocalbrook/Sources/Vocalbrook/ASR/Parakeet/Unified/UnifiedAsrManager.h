#pragma once

#include "UnifiedComponents.h"

#include "Vocalbrook/ASR/Parakeet/ASRTypes.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"
#include "Vocalbrook/ASR/StreamingAsrManager.h"
#include "Vocalbrook/ASR/VocabularyBoosting.h"
#include "Vocalbrook/Shared/AudioConverter.h"

#include <mutex>

namespace vocalbrook {

// Batch recognition with a Parakeet Unified model: 15 s windows overlapping by 2 s, each decoded
// on its own and merged at the seams. Through the streaming interface it buffers what is
// appended and transcribes it all at finish(). One mutex serialises the operations: audio
// appended while finish() transcribes waits, and stays for the next finish().
class UnifiedAsrManager final : public StreamingAsrManager {
public:
    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;
    };

    UnifiedAsrManager(std::optional<MLModelConfiguration> configuration, UnifiedConfig config,
                      UnifiedEncoderPrecision encoderPrecision, VocabularyBoostingFactory boostingFactory = {});

    std::string displayName() const override { return "Parakeet Unified 0.6B (offline 15s batch)"; }

    std::expected<void, StreamingAsrError> loadModels(std::optional<std::filesystem::path> to,
                                                      std::optional<MLModelConfiguration> configuration,
                                                      ProgressHandler progressHandler);
    std::expected<void, StreamingAsrError> loadModels() override;
    std::expected<void, StreamingAsrError> loadModels(const std::filesystem::path& folder);

    std::expected<void, VocabularyBoostingError> configureVocabularyBoosting(
        const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
        const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

    std::expected<std::string, StreamingAsrError> transcribe(std::span<const float> samples);
    std::expected<std::string, StreamingAsrError> transcribe(const AudioPCMBuffer& buffer);
    std::expected<TranscriptionWithTimings, StreamingAsrError> transcribeWithTimings(std::span<const float> samples);

    std::expected<void, StreamingAsrError> appendAudio(const AudioPCMBuffer& buffer) override;
    std::expected<void, StreamingAsrError> processBufferedAudio() override { return {}; }
    std::expected<std::string, StreamingAsrError> finish() override;
    std::expected<void, StreamingAsrError> reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(std::function<void(std::string)> callback) override;
    std::string getPartialTranscript() const override;

    // Timings of tokens whose ids have pieces; each ends where the next begins at the latest,
    // and the last no later than `clipDuration` (unless it starts after it).
    static std::vector<TokenTiming> tokenTimings(const std::vector<DecodedToken>& tokens, double secondsPerFrame,
                                                 const std::unordered_map<int, std::string>& vocabulary,
                                                 std::optional<double> clipDuration);

    const UnifiedConfig& config() const noexcept { return m_config; }
    UnifiedEncoderPrecision encoderPrecision() const noexcept { return m_encoderPrecision; }
    const UnifiedBatchLayout& layout() const noexcept { return m_layout; }
    std::string encoderFile() const;
    std::size_t bufferedSampleCount() const;

private:
    UnifiedLoadPlan loadPlan() const;
    std::expected<std::vector<DecodedToken>, StreamingAsrError> decodeAllLocked(std::span<const float> samples);
    std::expected<std::vector<DecodedToken>, StreamingAsrError> decodeWindowLocked(std::span<const float> samples,
                                                                                   std::int64_t start, std::int64_t end);
    std::expected<TranscriptionWithTimings, StreamingAsrError> transcribeLocked(std::span<const float> samples);
    std::string textOf(const std::vector<DecodedToken>& tokens) const;

    mutable std::mutex m_lock;
    AppLogger m_logger{"UnifiedOffline"};
    std::optional<UnifiedModelSet> m_models;
    AudioConverter m_audioConverter;
    UnifiedConfig m_config;
    UnifiedEncoderPrecision m_encoderPrecision;
    UnifiedBatchLayout m_layout;
    std::vector<float> m_bufferedSamples;
    std::string m_lastTranscript;
    std::function<void(std::string)> m_partialCallback;
    VocabularyBoostingFactory m_boostingFactory;
    std::unique_ptr<VocabularyBoostingSession> m_vocabularyBoosting;
    MLModelConfiguration m_mlConfiguration;
};

}  // namespace vocalbrook
