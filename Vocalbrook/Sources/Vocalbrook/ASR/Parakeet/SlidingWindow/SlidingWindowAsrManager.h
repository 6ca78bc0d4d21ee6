#pragma once

#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyBoostingSession.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/SlidingWindowAsrTypes.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/AudioConverter.h"
#include "Vocalbrook/Shared/AudioFormat.h"
#include "Vocalbrook/Shared/ClosableQueue.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace vocalbrook {

// The streaming form of the batch recogniser: live PCM buffers of one source are converted to
// 16 kHz mono, cut into overlapping windows of at most 15 s and decoded one after another on a
// batch recogniser of its own, the decoder state carried from window to window. The transcript
// has a confirmed part, never revised, and a volatile part that later windows may still change;
// every decoded window publishes an update.
//
// Threads: streamAudio only pushes into the input queue and may be called from an audio thread.
// Everything else is serialised by one mutex, which the recognition task holds while it decodes a
// window: a read of the transcripts, reset, finish, cancel and cleanup wait for a window decode
// in progress. finish, cancel and cleanup never hold that mutex while they join the task.
class SlidingWindowAsrManager {
public:
    // Makes a decoder state for a network of the given layers; replaceable so that a state that
    // cannot be allocated can be shown.
    using DecoderStateMaker = std::function<std::expected<TdtDecoderState, ASRError>(int decoderLayers)>;
    using UpdateChannel = std::shared_ptr<ClosableQueue<SlidingWindowTranscriptionUpdate>>;

    // At most this much audio waits in the input queue; a buffer beyond it is dropped.
    static constexpr double maxQueuedSeconds = 120.0;

    explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig(),
                                     VocabularyBoostingFactory boostingFactory = makeVocabularyBoostingFactory(),
                                     DecoderStateMaker decoderStateMaker = &TdtDecoderState::make);
    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;
    ~SlidingWindowAsrManager();  // cancels and joins the recognition task

    const SlidingWindowAsrConfig& config() const noexcept { return m_config; }

    // Downloads (v3, int8) into the folder, loads the set, then loads it as below.
    std::expected<void, SlidingWindowAsrFailure> loadModels(std::optional<std::filesystem::path> folder,
                                                            AsrModelsProgressHandler progressHandler = {});
    // A new batch recogniser of its own over the given, already loaded set.
    std::expected<void, SlidingWindowAsrFailure> loadModels(const AsrModels& models);
    std::expected<void, SlidingWindowAsrFailure>
    configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

    std::expected<void, SlidingWindowAsrFailure> startStreaming(AudioSource source);
    // Never waits. Dropped once the input has finished, or when it would make more than
    // maxQueuedSeconds of audio wait (counted, and reported through error recovery).
    void streamAudio(AudioPCMBuffer buffer);
    // A new channel each read; only the newest receives later updates. A consumer that closes its
    // channel stops the updates until the next read.
    UpdateChannel transcriptionUpdates();

    // Ends the input, waits for the task to decode what is left and answers the final text.
    std::expected<std::string, SlidingWindowAsrFailure> finish();
    void reset();
    void cancel();
    void cleanup();

    AudioSource source() const;
    std::string volatileTranscript() const;
    std::string confirmedTranscript() const;
    std::int64_t droppedBufferCount() const noexcept { return m_droppedBuffers.load(); }

    // Window operations, exposed for their own tests.
    static std::string appendingVolatile(const std::string& current, const std::string& text);
    static std::optional<std::string> renderedLastWord(const std::string& rawText, const std::string& finalText,
                                                       const std::vector<VocabularyRescorer::RescoringResult>& replacements);
    static std::vector<int> applyGlobalFrameOffset(std::vector<int> frames, std::int64_t windowStartSample);

private:
    void recognitionTask(std::stop_token stop);
    void appendSamplesAndProcess(std::span<const float> samples, const std::stop_token& stop);
    void flushRemaining(const std::stop_token& stop);
    void processWindow(std::vector<float> window, std::int64_t windowStartSample, bool isLastChunk,
                       const std::stop_token& stop);
    void updateTranscriptionState(const std::string& text, float confidence, bool shouldConfirm);
    void trimBuffer();
    void removeSupersededTokens(int dropped);
    void attemptErrorRecovery(const SlidingWindowAsrError& error);
    void resetDecoderForRecovery();
    void replaceDecoderState();
    void failWindow(const ASRError& error, const std::stop_token& stop);
    void publish(SlidingWindowTranscriptionUpdate update);
    std::int64_t samplesReceived() const;
    std::int64_t queuedSamplesOf(const AudioPCMBuffer& buffer) const;
    void joinTask();

    AppLogger m_logger{"SlidingWindowASR"};
    AudioConverter m_audioConverter;
    const SlidingWindowAsrConfig m_config;
    VocabularyBoostingFactory m_boostingFactory;
    DecoderStateMaker m_decoderStateMaker;
    ClosableQueue<AudioPCMBuffer> m_input;  // one input stream for the recogniser's whole life
    std::atomic<std::int64_t> m_queuedSamples{0};  // in 16 kHz samples
    std::atomic<std::int64_t> m_droppedBuffers{0};

    std::mutex m_taskLock;  // the task handle; never held together with m_lock while joining
    std::jthread m_recognizerTask;

    mutable std::mutex m_lock;  // everything below
    UpdateChannel m_updates;
    std::shared_ptr<AsrManager> m_asrManager;
    AudioSource m_audioSource = AudioSource::microphone;
    std::optional<TdtDecoderState> m_decoderState;
    std::vector<int> m_accumulatedTokens;
    std::vector<int> m_accumulatedTokenTimestamps;  // global frames; -1 where a window reported none
    std::optional<std::string> m_lastWindowRenderedLastWord;
    std::vector<float> m_sampleBuffer;
    std::int64_t m_bufferStartIndex = 0;
    std::int64_t m_nextWindowCenterStart = 0;
    std::string m_volatileTranscript;
    std::string m_confirmedTranscript;
    int m_processedChunks = 0;
    int m_failedWindowCount = 0;
    std::optional<SlidingWindowAsrError> m_lastWindowError;
    std::unique_ptr<VocabularyBoostingSession> m_vocabularyBoosting;
};

}  // namespace vocalbrook
