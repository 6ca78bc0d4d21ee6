#pragma once

#include "LSEENDModel.h"
#include "StreamingChunkQueue.h"

#include "Vocalbrook/Shared/AudioConverter.h"
#include "Vocalbrook/Shared/AudioMelSpectrogram.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace vocalbrook {

// Audio of one stream to LS-EEND model inputs: resampled, cut into audio chunks, turned into
// base-10 log-mel frames normalised by a running mean, and handed out as mel chunks with their
// context and the decoder-mask window. Every operation holds the lock.
class LSEENDFeatureProvider {
public:
    static constexpr float log10Scale = 0.43429446F;

    struct Snapshot {
        LSEENDState state;
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        std::int64_t cmnCount = 0;
        std::int64_t decoderMaskEnd = 0;
    };

    // Where the next chunk was read from, to hand it back after a failed prediction.
    struct Position {
        std::int64_t melHead = 0;
        std::int64_t decoderMaskEnd = 0;
    };

    static std::expected<std::unique_ptr<LSEENDFeatureProvider>, LSEENDError>
    make(const LSEENDMetadata& metadata, std::optional<Snapshot> restoringFrom = std::nullopt);

    std::int64_t readyChunks() const;
    std::expected<void, LSEENDError> enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                                                  bool eagerPreprocessing);
    std::expected<std::int64_t, LSEENDError> enqueueAudioFile(const std::filesystem::path& file);
    void drainRightContextWithSilence(bool flush);
    // The stream's input filled with the next chunk, or null when no whole mel chunk is queued.
    std::expected<LSEENDInput*, LSEENDError> emitNextChunk(Position* before = nullptr);
    // Puts the chunk read at `before` back, as if it had not been handed out.
    void putBack(const Position& before);
    std::expected<Snapshot, LSEENDError> takeSnapshot() const;
    void rollback(Snapshot snapshot, bool keepingState);
    void reset();

    std::int64_t flushSampleCount() const noexcept { return m_flushSampleCount; }
    const LSEENDInput& input() const noexcept { return *m_input; }
    std::int64_t unreadAudioFloats() const;
    std::int64_t unreadMelFloats() const;

private:
    LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::unique_ptr<LSEENDInput> input,
                          StreamingChunkQueue melQueue, StreamingChunkQueue audioQueue);
    void processAudioQueue();

    LSEENDMetadata m_metadata;
    AudioMelSpectrogram m_melSpectrogram;
    AudioConverter m_converter;
    std::unique_ptr<LSEENDInput> m_input;
    StreamingChunkQueue m_melQueue;
    StreamingChunkQueue m_audioQueue;
    std::vector<float> m_cmnMean;
    std::int64_t m_cmnCount = 0;
    std::int64_t m_decoderMaskEnd = 0;
    mutable std::mutex m_mutex;
    std::vector<float> m_decoderMask;
    std::int64_t m_flushSampleCount = 0;
    std::int64_t m_chunkFrames = 0;
    std::int64_t m_nMels = 0;
};

}  // namespace vocalbrook
