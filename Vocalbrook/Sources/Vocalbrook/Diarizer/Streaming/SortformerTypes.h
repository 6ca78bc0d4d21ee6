#pragma once

#include "Vocalbrook/Shared/AudioMelSpectrogram.h"
#include "Vocalbrook/Shared/Download/ModelVariantTypes.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

struct SortformerError {
    enum class Kind {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData,
        cancelled,
    };
    Kind kind = Kind::invalidState;
    std::string message;  // the cases with a message; for invalidAudioData the reader's words, kept for logs

    static SortformerError of(Kind kind, std::string message = {}) { return {kind, std::move(message)}; }
    std::string userMessage() const;
    friend bool operator==(const SortformerError&, const SortformerError&) = default;
};

std::string_view toString(SortformerError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, SortformerError::Kind kind);

// Speaker cache and FIFO of pre-encoder embeddings carried from chunk to chunk.
struct SortformerStreamingState {
    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    std::optional<std::vector<float>> spkcachePreds;
    std::vector<float> fifo;
    std::int64_t fifoLength = 0;
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding;
    std::int64_t silenceFrameCount = 0;

    SortformerStreamingState() = default;
    // Fresh, with the largest working sizes reserved so that a session never reallocates.
    explicit SortformerStreamingState(const SortformerConfig& config);
    void cleanup();
};

struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    std::int64_t numSpeakers = 4;

    std::int64_t confirmedFrameCount() const noexcept { return static_cast<std::int64_t>(confirmed.size()) / numSpeakers; }
    std::int64_t tentativeFrameCount() const noexcept { return static_cast<std::int64_t>(tentative.size()) / numSpeakers; }
};

// The Sortformer front end: 16 kHz, 512-point FFT, symmetric Hann of 400, hop 160, 128 mels
// 0–8000 Hz, pre-emphasis 0.97, ln(energy + 2^-24).
AudioMelSpectrogram::Configuration sortformerMelConfiguration();

// One chunk as the model takes it: frames from `leftOffset` mel frames before the core to
// `rightOffset` frames after it.
struct SortformerChunk {
    std::vector<float> chunkFeatures;
    std::int64_t chunkLength = 0;
    std::int64_t leftOffset = 0;
    std::int64_t rightOffset = 0;
};

// Mel frames of a whole recording and its chunks. After the last complete chunk, a final chunk
// takes whatever frames are left with the right context the recording has, so every frame gets a
// prediction.
class SortformerFeatureLoader {
public:
    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);
    // From mel frames already computed (frame-major), for the block-by-block file path.
    SortformerFeatureLoader(const SortformerConfig& config, std::vector<float> featSeq, std::int64_t featLength);

    std::optional<SortformerChunk> next();
    // Complete chunks, not counting the final partial one.
    std::int64_t numChunks() const noexcept { return m_numChunks; }

    std::int64_t lc() const noexcept { return m_lc; }
    std::int64_t rc() const noexcept { return m_rc; }
    std::int64_t chunkLen() const noexcept { return m_chunkLen; }
    std::int64_t melFeatures() const noexcept { return m_melFeatures; }
    const std::vector<float>& featSeq() const noexcept { return m_featSeq; }
    std::int64_t featLength() const noexcept { return m_featLength; }
    std::int64_t featSeqLength() const noexcept { return m_featSeqLength; }

private:
    void setUp(const SortformerConfig& config);

    std::int64_t m_numChunks = 0;
    std::int64_t m_lc = 0;
    std::int64_t m_rc = 0;
    std::int64_t m_chunkLen = 0;
    std::int64_t m_melFeatures = 0;
    std::vector<float> m_featSeq;
    std::int64_t m_featLength = 0;
    std::int64_t m_featSeqLength = 0;
    std::int64_t m_startFeat = 0;
    std::int64_t m_endFeat = 0;
    std::int64_t m_returned = 0;
    bool m_finalChunkDone = false;
};

// Mel frames computed as audio arrives, equal to a one-pass centre-padded computation of the whole
// recording: the audio is pre-emphasised as it comes (carrying the last sample) and the padding on
// both ends is zeros after pre-emphasis, exactly as the one-pass form builds it.
class SortformerMelStream {
public:
    SortformerMelStream();

    void reset();
    // Appends frames whose analysis window is complete to `frames`.
    void append(std::span<const float> samples, std::vector<float>& frames);
    // Pads the tail and appends the remaining frames; later audio is refused (returns false).
    void finish(std::vector<float>& frames);
    bool isExhausted() const noexcept { return m_exhausted; }
    std::int64_t realSamples() const noexcept { return m_realSamples; }
    std::int64_t framesEmitted() const noexcept { return m_framesEmitted; }
    std::size_t bufferedSamples() const noexcept { return m_buffer.size(); }
    int nFFT() const noexcept { return m_nFFT; }
    float preemph() const noexcept { return m_preemph; }

private:
    void emit(std::int64_t count, std::vector<float>& frames);

    AudioMelSpectrogram m_extractor;  // pre-emphasis off: the stream applies it
    int m_nFFT = 512;
    int m_winLength = 400;
    int m_hop = 160;
    int m_nMels = 128;
    float m_preemph = AudioMelSpectrogram::defaultPreemph;
    std::vector<float> m_buffer;  // pre-emphasised, behind nFFT/2 zeros of left padding
    float m_lastSample = 0.0f;
    std::int64_t m_realSamples = 0;
    std::int64_t m_framesEmitted = 0;
    bool m_exhausted = false;
};

}  // namespace vocalbrook
