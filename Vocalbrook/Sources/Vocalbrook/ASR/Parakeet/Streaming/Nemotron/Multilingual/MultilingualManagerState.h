#pragma once

// The recogniser's fields and the helpers its three source files share. Private to them.

#include "StreamingNemotronMultilingualAsrManager.h"

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

namespace vocalbrook {

using Array = MLMultiArray::Pointer;

inline ASRError modelError(const MLModelError& error)
{
    return ASRError::modelFailed(error.userMessage());
}

inline ASRError failed(std::string text)
{
    return ASRError::processingFailed(std::move(text));
}

inline constexpr std::string_view noDecodePath = "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint";
inline constexpr std::int64_t projectedWidth = 640;

// The next chunk's features and encoder pass, computed on a worker while the current chunk decodes.
struct PrefetchResult {
    Array encoded;
    Array encoderProj;
    Array cacheChannel;
    Array cacheTime;
    Array cacheLen;
    Array newMelCache;
};

class PrefetchTask {
public:
    using Outcome = std::expected<std::optional<PrefetchResult>, ASRError>;
    PrefetchTask() = default;
    template <class Work>
    explicit PrefetchTask(Work work)
        : m_outcome(std::make_shared<Outcome>(std::optional<PrefetchResult>{})),
          m_thread([outcome = m_outcome, work = std::move(work)](std::stop_token stop) { *outcome = work(stop); })
    {
    }
    bool running() const noexcept { return m_thread.joinable(); }
    Outcome wait()
    {
        if (!m_thread.joinable()) return std::optional<PrefetchResult>{};
        m_thread.join();
        return *m_outcome;
    }
    // Asks the worker to stop before its prediction, waits for it and drops what it made.
    void end()
    {
        if (!m_thread.joinable()) return;
        m_thread.request_stop();
        m_thread.join();
    }
    ~PrefetchTask() { end(); }
    PrefetchTask(PrefetchTask&&) = default;
    PrefetchTask& operator=(PrefetchTask&& other) noexcept
    {
        end();
        m_outcome = std::move(other.m_outcome);
        m_thread = std::move(other.m_thread);
        return *this;
    }

private:
    std::shared_ptr<Outcome> m_outcome;
    std::jthread m_thread;
};

// The blank-span rescue's tracking state, in 80 ms windows since the last reset.
struct RescueState {
    std::int64_t frameCursor = 0;
    bool spanOpen = false;
    std::int64_t spanStartFrame = 0;
    std::int64_t spanLastSpeechFrame = 0;
    std::int64_t spanSpeechWindows = 0;
    std::int64_t spanPreRollFrames = 0;
    std::int64_t silentWindowRun = 0;
    std::vector<float> spanAudio;
    bool spanOverflowed = false;
    std::vector<float> preRollTail;
    bool inBlankRescue = false;
    std::int64_t detectedBlankSpanCount = 0;
    std::int64_t blankRescueCount = 0;
};

struct StreamingNemotronMultilingualAsrManager::Impl {
    mutable std::mutex lock;
    AppLogger logger{"NemotronMultilingualStreaming"};
    std::optional<NemotronMelExtractor> melExtractor;
    std::optional<NemotronMelExtractor> prefetchMelExtractor;
    std::shared_ptr<MLModel> encoder, decoder, joint, decoderJoint, decoderJointArgmax, decoderJointNoEncProj,
        jointNoEncProjBatched;
    std::int64_t jointNoEncProjBatchedK = 8;
    AudioConverter audioConverter;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    NemotronMultilingualStreamingConfig config;
    bool appendTerminalPunctuation = false;

    std::vector<float> audioBuffer;
    std::int64_t audioBufferOffset = 0;
    std::vector<std::int64_t> accumulatedTokenIds;
    std::vector<CustomVocabularyTerm> vocabularyTerms;
    std::unique_ptr<NemotronVocabularyBias> vocabularyBias;
    std::optional<std::filesystem::path> modelDirectory;
    std::vector<TokenTiming> accumulatedTokenTimings;
    std::int64_t absoluteFrameBase = 0;
    std::vector<TokenTiming> lastFinishTokenTimings;
    std::optional<std::string> firstDetectedLanguage;

    Array cacheChannel, cacheTime, cacheLen, melCache, prefetchedMel;
    std::optional<MLPredictionOptions> encoderOptions, decoderOptions, jointOptions, decoderJointOptions,
        decoderJointArgmaxOptions, decoderJointNoEncProjOptions, jointNoEncProjBatchedOptions;
    Array encoderStepBuf, encoderProjStepBuf, encProjReusable, encProjBatchReusable, tokenInputBuf, tokenLenBuf;
    Array prefetchedEncoded, prefetchedEncoderProj, prefetchedCacheChannel, prefetchedCacheTime, prefetchedCacheLen;

    std::uint64_t prepNanos = 0, encNanos = 0, decNanos = 0;
    std::int64_t chunkCount = 0, vadSkipCount = 0, specWindowsTotal = 0, specWindowsAllBlank = 0,
                 specWindowsHitNonBlank = 0;
    std::int64_t vadConsecutiveLowChunks = 0;
    RescueState rescue;

    Array hState, cState;
    std::int32_t lastToken = 13087;
    std::int32_t currentPromptId = 101;
    std::optional<std::string> currentLanguageCode;
    bool useForcedPrefix = false;
    std::function<void(std::string)> partialCallback;

    std::int64_t processedChunks = 0;
    std::int64_t lastFinishTokenCount = 0;
    std::optional<std::string> lastFinishDetectedLanguage;
    std::int64_t lastFinishProcessedChunks = 0;
    MLModelConfiguration mlConfiguration;

    // State, controls.
    std::expected<void, ASRError> takeConfig(const NemotronMultilingualStreamingConfig& next);
    std::expected<void, ASRError> resetStates();
    std::expected<void, ASRError> resetStatesForRescue();
    void resetRescueState();
    std::expected<void, ASRError> applyForcedPrefixIfNeeded();
    void resetLocked();
    bool ready() const;
    void makeStepBuffers();
    void makeAllPredictionOptions();

    // Loading.
    std::expected<std::filesystem::path, ASRError> locateModelBundle(const std::filesystem::path& directory,
                                                                     std::string_view compiled,
                                                                     std::string_view uncompiled);
    std::expected<void, ASRError> loadFromFolder(const std::filesystem::path& folder);
    void rebuildVocabularyBias();
    void loadLogitsStepModel();
    void readBatchedK(bool logLine);
    void warmupModels();

    // Session.
    std::expected<void, ASRError> processBuffered();
    std::expected<void, ASRError> decodeTracked(std::span<const float> chunk, std::optional<std::vector<float>> next);
    std::expected<std::string, ASRError> finishLocked();

    // Chunk decoding.
    std::expected<void, ASRError> processChunk(std::span<const float> samples, std::optional<std::vector<float>> next);
    struct Working {
        Array h, c;
        std::int32_t token = 0;
        std::vector<std::int64_t> chunkTokens;
    };
    struct StepTexts {
        std::string_view b3, b2, b1, decoder, joint;
    };
    std::expected<void, ASRError> decodeFrames(const Array& encoded, const Array& encoderProj, std::int64_t frames,
                                               Working& working);
    std::expected<void, ASRError> runSpeculativeBlankDecode(const Array& encoded, const Array& encoderProj,
                                                            std::int64_t frames, Working& working);
    std::expected<std::optional<std::int64_t>, ASRError> step(const Array& encoderStep, const Array& projectedStep,
                                                              Working& working, Array& hOut, Array& cOut,
                                                              const StepTexts& texts);
    std::expected<std::int64_t, ASRError> selectToken(const MLMultiArray& logits);
    std::expected<std::int64_t, ASRError> biased(std::int64_t best, float bestLogit,
                                                 const std::function<float(std::int64_t)>& logitOf, std::int64_t count);
    void emit(std::int64_t token, std::int64_t frameInChunk, Array h, Array c, Working& working);
    void appendTokenTiming(std::int64_t token, std::int64_t frameInChunk);
    std::expected<Array, ASRError> tokenInput(std::int32_t token);
    std::expected<Array, ASRError> lengthInput();
    std::expected<Array, ASRError> encoderStepAt(const MLMultiArray& encoded, std::int64_t t);
    std::expected<Array, ASRError> projectedStepAt(const MLMultiArray& encoderProj, std::int64_t t);
    std::string transcript() const;
    void callPartial();

    // Rescue.
    std::expected<void, ASRError> updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame);
    std::expected<void, ASRError> closeSpanAndMaybeRescue();
    std::expected<void, ASRError> rescueDecode(const std::vector<float>& span, std::int64_t spanStartFrame,
                                               std::int64_t spanEndFrame);

    // A chunk's undo record: what a decode changes, put back when it fails.
    struct Checkpoint {
        Array cacheChannel, cacheTime, cacheLen, melCache, prefetchedMel, prefetchedEncoded, prefetchedEncoderProj,
            hState, cState;
        std::int32_t lastToken = 0;
        std::size_t tokenCount = 0, timingCount = 0;
        std::optional<std::string> firstDetectedLanguage;
        std::u32string biasTail;
        std::int64_t absoluteFrameBase = 0, processedChunks = 0, chunkCount = 0, vadSkipCount = 0,
                     vadConsecutiveLowChunks = 0, specTotal = 0, specAllBlank = 0, specHit = 0;
    };
    Checkpoint checkpoint() const;
    void restore(const Checkpoint& saved);
};

// Element (0, i, j) of a rank-3 array through its strides, widened to float.
float element3(const MLMultiArray& array, std::int64_t i, std::int64_t j) noexcept;
std::expected<Array, ASRError> newFloatArray(std::vector<std::int64_t> shape);
MLFeatureValue feature(const Array& array);

}  // namespace vocalbrook
