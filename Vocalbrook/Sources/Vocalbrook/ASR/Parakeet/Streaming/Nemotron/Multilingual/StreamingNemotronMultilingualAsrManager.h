#pragma once

#include "NemotronMultilingualStreamingConfig.h"
#include "NemotronMultilingualTokenizer.h"
#include "NemotronVocabularyBias.h"

#include "Vocalbrook/ASR/Parakeet/ASRError.h"
#include "Vocalbrook/ASR/Parakeet/ASRTypes.h"
#include "Vocalbrook/ASR/Parakeet/Streaming/StreamingHelpers.h"
#include "Vocalbrook/ASR/VocabularyBoosting.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/AudioConverter.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// One multilingual model set loaded once and shared by several recognisers: copying it shares the
// models, the tokenizer and the configuration. The encoder keeps its caches as explicit inputs and
// outputs, so every recogniser's stream state is its own.
struct SharedNemotronMultilingualModels {
    std::shared_ptr<MLModel> encoder;
    std::shared_ptr<MLModel> decoder;
    std::shared_ptr<MLModel> joint;
    std::shared_ptr<MLModel> decoderJoint;
    std::shared_ptr<MLModel> decoderJointArgmax;
    std::shared_ptr<MLModel> decoderJointNoEncProj;
    std::shared_ptr<MLModel> jointNoEncProjBatched;
    bool encoderIsStateful = false;
    NemotronMultilingualStreamingConfig config;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    MLModelConfiguration mlConfiguration;
};

// Process-wide switches of the recogniser, each read from the environment once. The parsers are
// pure, so their rules are tested without a child process.
namespace NemotronMultilingualSettings {
float parseVadRmsThreshold(const char* value);  // strictly between 0 and 1, else 0 (gate off)
std::int64_t parseVadHangoverChunks(const char* value);  // 1 or more, else 2
float parseRescueRmsThreshold(const char* value);  // any float, else 0.0025
bool parseBlankRescueEnabled(const char* value);  // unset, "0", "false", "no": on
bool parseBiasLogEnabled(const char* value);
bool parseSpeculationEnabled(const char* value);  // unset or anything but "0", "false", "no": on

float vadRmsThreshold();
std::int64_t vadHangoverChunks();
float rescueRmsThreshold();
bool blankRescueEnabled();
bool biasLogEnabled();
}  // namespace NemotronMultilingualSettings

// The encoder window: the carried mel frames from column 0, the chunk's frames from column
// `preEncodeCache` (as many as fit), zeros elsewhere; and the cache a chunk leaves: its last
// `preEncodeCache` frames, or all of them. Both read through the arrays' strides.
std::expected<MLMultiArray::Pointer, ASRError> prependMelCachePure(const MLMultiArray::Pointer& melCache,
                                                                   const MLMultiArray& chunkMel, std::int64_t totalMelFrames,
                                                                   std::int64_t melFeatures, std::int64_t preEncodeCache);
std::expected<MLMultiArray::Pointer, ASRError> extractMelCachePure(const MLMultiArray& chunkMel, std::int64_t melFeatures,
                                                                   std::int64_t preEncodeCache);

// Multilingual streaming recognition with the Nemotron model and language prompts: fixed chunks,
// the last mel frames of each carried into the next, encoder caches and the LSTM state carried
// from chunk to chunk, greedy transducer decoding through whichever step model the set provides,
// speculative blank windows, an optional vocabulary bias and the blank-span rescue.
//
// One mutex serialises the operations, which block on the caller's worker thread; the partial
// callback runs inside chunk decoding with the mutex held and must not call back in. A chunk that
// fails leaves the recogniser as it was before the call, so its retry decodes it once.
class StreamingNemotronMultilingualAsrManager {
public:
    struct FinishResult {
        std::string text;
        std::vector<TokenTiming> timings;
    };
    struct DecodeStats {
        std::int64_t tokenCount = 0;
        std::optional<std::string> detectedLanguage;
        std::int64_t processedChunks = 0;
        friend bool operator==(const DecodeStats&, const DecodeStats&) = default;
    };
    // What the stream carries from chunk to chunk, copied out for diagnostics.
    struct StreamState {
        std::vector<float> cacheChannel;
        std::vector<float> cacheTime;
        std::int64_t cacheLen = 0;
        std::vector<float> melCache;
        std::vector<float> hState;
        std::vector<float> cState;
        std::int32_t lastToken = 0;
        bool prefetchHeld = false;
        std::vector<std::int64_t> tokenIds;
        std::vector<TokenTiming> tokenTimings;
        std::optional<std::string> firstDetectedLanguage;
        std::u32string biasTail;
        std::int64_t absoluteFrameBase = 0;
        std::int64_t processedChunks = 0;
        std::int64_t chunkCount = 0;
        std::int64_t vadSkipCount = 0;
        std::int64_t vadConsecutiveLowChunks = 0;
        std::size_t bufferedSamples = 0;
        std::int64_t audioBufferOffset = 0;
        friend bool operator==(const StreamState&, const StreamState&) = default;
    };

    // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
    explicit StreamingNemotronMultilingualAsrManager(std::optional<MLModelConfiguration> configuration = std::nullopt);
    ~StreamingNemotronMultilingualAsrManager();
    StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager&) = delete;
    StreamingNemotronMultilingualAsrManager& operator=(const StreamingNemotronMultilingualAsrManager&) = delete;

    NemotronMultilingualStreamingConfig config() const;
    bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool on);
    std::uint64_t prepNanos() const;
    std::uint64_t encNanos() const;
    std::uint64_t decNanos() const;
    std::int64_t chunkCount() const;
    std::int64_t vadSkipCount() const;
    std::int64_t specWindowsTotal() const;
    std::int64_t specWindowsAllBlank() const;
    std::int64_t specWindowsHitNonBlank() const;
    std::int64_t detectedBlankSpanCount() const;
    std::int64_t blankRescueCount() const;
    std::int64_t jointNoEncProjBatchedK() const;
    MLModelConfiguration mlConfiguration() const;

    void setPartialCallback(std::function<void(std::string)> callback);
    void setLanguage(std::optional<std::string> code);
    void setForcedPrefix(bool on);
    bool forcedPrefixEnabled() const;
    void setPromptId(std::int32_t promptId);
    std::int64_t promptId() const;
    std::optional<std::string> detectedLanguage() const;

    // Loading: from a folder, or attaching a set loaded once for several recognisers.
    std::expected<void, ASRError> loadModels(const std::filesystem::path& folder);
    std::expected<void, ASRError> loadFromShared(const SharedNemotronMultilingualModels& shared);
    static std::expected<SharedNemotronMultilingualModels, ASRError> preloadShared(
        const std::filesystem::path& folder, std::optional<MLModelConfiguration> configuration = std::nullopt);
    // <to or the models folder>/nemotron-multilingual/<family>/<chunk>ms; fetches only compiled models.
    static std::expected<std::filesystem::path, DownloadError> downloadVariant(
        std::string_view languageCode, std::int64_t chunkMs, std::optional<std::filesystem::path> to = std::nullopt,
        ProgressHandler progressHandler = {});
    static std::expected<SharedNemotronMultilingualModels, ASRError> downloadAndPreloadShared(
        std::string_view languageCode, std::int64_t chunkMs, std::optional<std::filesystem::path> to = std::nullopt,
        std::optional<MLModelConfiguration> configuration = std::nullopt, ProgressHandler progressHandler = {});
    static std::string languageDirectory(std::string_view languageCode);  // "latin" or "multilingual"
    static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizerPath,
                                              const std::filesystem::path& metadataPath);
    static MLModelConfiguration computeUnitOverride(std::string_view name, const MLModelConfiguration& base,
                                                    const AppLogger& logger);
    static std::optional<MLPredictionOptions> makePredictionOptions(const std::shared_ptr<MLModel>& model);

    // Streaming.
    std::expected<void, ASRError> appendAudio(const AudioPCMBuffer& buffer);
    std::expected<std::string, ASRError> process(const AudioPCMBuffer& buffer);
    std::expected<std::string, ASRError> process(std::span<const float> samples);
    std::expected<std::string, ASRError> finish();
    std::expected<FinishResult, ASRError> finishWithTokenTimings();
    std::string getPartialTranscript();
    std::vector<TokenTiming> getTokenTimings() const;
    std::vector<std::int64_t> getTokenIds() const;
    DecodeStats lastDecodeStats() const;
    static std::string tidyTerminalPunctuation(const std::string& text, const std::optional<std::string>& language);

    void reset();
    void cleanup();

    // Custom vocabulary.
    void setCustomVocabulary(std::vector<CustomVocabularyTerm> terms);
    bool vocabularyBiasPrefersLogits() const;

    StreamState streamState() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vocalbrook
