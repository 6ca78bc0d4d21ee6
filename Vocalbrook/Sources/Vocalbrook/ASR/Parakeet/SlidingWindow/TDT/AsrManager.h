#pragma once

#include "Vocalbrook/ASR/Parakeet/ASRTypes.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtTypes.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/AudioConverter.h"
#include "Vocalbrook/Shared/AudioSampleSource.h"
#include "Vocalbrook/Shared/Language.h"
#include "Vocalbrook/Shared/MLFeatureProvider.h"
#include "Vocalbrook/Shared/ProgressEmitter.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vocalbrook {

// Which lengths the models are told when the decode of the actual length came back empty.
struct InferenceLengthPolicy {
    static constexpr int encoderFull = 1;  // every mel frame of the window is valid
    static constexpr int preprocessorFull = 2;  // every sample of the window is valid
    static constexpr int trimmedTail = 4;  // the last 200–280 ms of real audio silenced

    int rawValue = 0;

    bool contains(int member) const noexcept { return (rawValue & member) == member; }
    std::string description() const;  // "actual", or the members joined by "+"
    friend bool operator==(const InferenceLengthPolicy&, const InferenceLengthPolicy&) = default;
};

// What one window decode is told besides its samples; the last six go to the decoder unchanged.
struct WindowDecodeOptions {
    std::optional<int> originalLength;  // real samples at the start; none: all
    std::optional<int> actualAudioFrames;
    int contextFrameAdjustment = 0;
    bool isLastChunk = false;
    int globalFrameOffset = 0;
    std::optional<Language> language;
    std::optional<int> emitTokensAfterGlobalFrame;
    std::optional<int> initialTimeIndexOverride;
};

struct WindowInferenceResult {
    TdtHypothesis hypothesis;
    int encoderSequenceLength = 0;
};

struct ChunkTranscription {
    std::vector<int> tokens;
    std::vector<int> timestamps;  // window-relative frames
    std::vector<float> confidences;
    int encoderSequenceLength = 0;
    int droppedPreviousTokens = 0;
};

// The batch recogniser of the Parakeet TDT family: one loaded model set, decoding one window of
// at most 15 s at a time. One mutex serialises window decodes, loading and clean-up; decoder
// states belong to the callers. Every entry point takes a stop token, checked before each model
// run and each decoder step.
class AsrManager {
public:
    explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(), std::optional<AsrModels> models = std::nullopt);
    AsrManager(const AsrManager&) = delete;
    AsrManager& operator=(const AsrManager&) = delete;
    ~AsrManager();

    void loadModels(const AsrModels& models);
    bool isAvailable() const;
    int decoderLayerCount() const;
    bool melChunkContext() const;
    const ASRConfig& config() const noexcept { return m_config; }
    std::optional<AsrModelVersion> loadedVersion() const;
    std::optional<AsrModels> asrModels() const;  // the loaded set, which further recognisers may share
    // The set for chunk worker `worker` (from 1) beside this recogniser: the encoder shared, the
    // prediction and joint networks its own, loaded on first use and kept with the loaded set.
    // The shared set when they cannot be loaded again.
    std::optional<AsrModels> chunkWorkerModels(std::size_t worker) const;
    std::shared_ptr<ProgressStream> transcriptionProgressStream();
    Vocabulary vocabulary() const;
    std::set<int> punctuationTokenIds() const;

    void reset();
    void cleanup();

    std::string convertTokensToText(const std::vector<int>& tokens) const;
    // The audio array borrows `samples`, which must outlive the returned input.
    std::expected<std::shared_ptr<MLDictionaryFeatureProvider>, ASRError>
    preparePreprocessorInput(std::span<const float> samples, std::optional<int> actualLength) const;

    // One window with the recovery of empty decodes.
    std::expected<WindowInferenceResult, ASRError> executeMLInferenceWithTimings(std::span<const float> samples,
                                                                                 const WindowDecodeOptions& options,
                                                                                 TdtDecoderState& decoderState,
                                                                                 std::stop_token stopToken = {});
    static const std::vector<InferenceLengthPolicy>& emptyDecodeRecoveryPolicies();
    static bool shouldRecoverEmptyDecode(std::span<const float> samples, int actualLength);
    static bool recoveryIsCredible(const TdtHypothesis& hypothesis);
    static std::pair<std::vector<float>, int> frameAlignedAudio(std::vector<float> samples, bool allowAlignment);
    static std::expected<std::shared_ptr<MLFeatureProvider>, ASRError>
    declaringFullMelLength(std::shared_ptr<MLFeatureProvider> features);

    // Token post-processing.
    float calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const;
    std::vector<TokenTiming> createTokenTimings(const std::vector<int>& tokens, const std::vector<int>& timestamps,
                                                const std::vector<float>& confidences,
                                                const std::vector<int>& tokenDurations) const;
    std::pair<std::vector<int>, int>
    removeDuplicateTokenSequence(const std::vector<int>& previous, const std::vector<int>& current, int maxOverlap,
                                 const std::optional<std::vector<int>>& previousTimestamps,
                                 const std::optional<std::vector<int>>& currentTimestamps, int frameTolerance,
                                 const std::optional<std::set<int>>& punctuationTokens) const;

    // Entry points. The decoder state is read and advanced by the single-window road only.
    std::expected<ASRResult, ASRError> transcribe(std::vector<float> samples, TdtDecoderState& decoderState,
                                                  std::optional<Language> language, std::stop_token stopToken = {});
    std::expected<ASRResult, ASRError> transcribe(const AudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                                                  std::optional<Language> language, std::stop_token stopToken = {});
    // `workFolder`: where a conversion of the file spills its samples (the caller's own private
    // folder, removed with its job); the factory below when none.
    std::expected<ASRResult, ASRError> transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                                  std::optional<Language> language, std::stop_token stopToken = {},
                                                  const std::optional<std::filesystem::path>& workFolder = std::nullopt);
    // The factory that converts files for the disk-backed road, set before transcribing; a factory
    // over the process-wide temporary folder unless set.
    void setAudioSourceFactory(AudioSourceFactory factory) { m_sourceFactory = std::move(factory); }
    std::expected<ASRResult, ASRError> transcribeDiskBacked(const std::filesystem::path& file,
                                                            TdtDecoderState& decoderState,
                                                            std::optional<Language> language,
                                                            std::stop_token stopToken = {},
                                                            const std::optional<std::filesystem::path>& workFolder = std::nullopt);
    std::expected<ASRResult, ASRError> transcribeWithState(std::vector<float> samples, TdtDecoderState& decoderState,
                                                           std::optional<Language> language,
                                                           std::stop_token stopToken = {});

    // One window of a stream, restarted at the previous window's last word and reconciled at its seam.
    std::expected<ChunkTranscription, ASRError>
    transcribeChunk(std::vector<float> samples, TdtDecoderState& decoderState, const std::vector<int>& previousTokens,
                    const std::optional<std::vector<int>>& previousTokenTimestamps, int globalFrameOffset,
                    bool isLastChunk, std::optional<Language> language, std::stop_token stopToken = {});

private:
    struct LoadedSet {
        std::shared_ptr<MLModel> preprocessor;
        std::shared_ptr<MLModel> encoder;
        std::shared_ptr<MLModel> decoder;
        std::shared_ptr<MLModel> joint;
        std::optional<AsrModels> models;
    };

    std::expected<WindowInferenceResult, ASRError> runInference(std::span<const float> samples,
                                                                const WindowDecodeOptions& options,
                                                                InferenceLengthPolicy lengthPolicy,
                                                                TdtDecoderState& decoderState,
                                                                const std::stop_token& stopToken);
    std::expected<WindowInferenceResult, ASRError> recoverEmptyDecodes(std::span<const float> samples,
                                                                       const WindowDecodeOptions& options,
                                                                       TdtDecoderState& decoderState,
                                                                       const std::stop_token& stopToken);
    std::expected<std::shared_ptr<MLFeatureProvider>, ASRError>
    prepareEncoderInput(const MLModel& encoder, const std::shared_ptr<MLFeatureProvider>& preprocessorOutput,
                        const MLFeatureProvider& originalInput) const;
    std::expected<ASRResult, ASRError> processInChunks(const AudioSampleSource& source,
                                                       std::chrono::steady_clock::time_point start,
                                                       std::optional<Language> language, std::stop_token stopToken);
    bool isAvailableLocked() const;
    std::string pieceOf(int token) const;

    AppLogger m_logger{"ASR"};
    ASRConfig m_config;
    AudioConverter m_audioConverter;
    ProgressEmitter m_progressEmitter;
    std::optional<AudioSourceFactory> m_sourceFactory;
    mutable std::mutex m_lock;  // one window decode, load or clean-up at a time
    LoadedSet m_loaded;
    // Chunk workers' sets, index 0 for worker 1; cleared with m_loaded.
    mutable std::vector<AsrModels> m_chunkWorkerModels;
    Vocabulary m_vocabulary;
    std::set<int> m_punctuationTokenIds;
    MLPredictionOptions m_predictionOptions;
    TdtDecodeWorkspace m_decodeWorkspace;  // bound to m_loaded's models; one window decode at a time, under m_lock
};

}  // namespace vocalbrook
