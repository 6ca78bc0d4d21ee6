#pragma once

#include "AudioConverter.h"
#include "AudioFormat.h"
#include "AudioSampleBuffer.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <ranges>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vocalbrook {

enum class AudioStreamChunkingStrategy {
    useFixedSkip,  // full chunks start skipSize samples apart
    useMostRecent,  // each chunk is the newest samples; older ones not yet emitted are dropped
};

enum class AudioStreamStartupStrategy {
    startSilent,  // the first chunk is padded in front with silence
    rampUpChunkSize,  // the first chunks grow by skipSize until they reach chunkSize
    waitForFullChunk,  // nothing until a full chunk is there
};

std::string_view toString(AudioStreamChunkingStrategy strategy) noexcept;
std::string_view toString(AudioStreamStartupStrategy strategy) noexcept;
std::ostream& operator<<(std::ostream& os, AudioStreamChunkingStrategy strategy);
std::ostream& operator<<(std::ostream& os, AudioStreamStartupStrategy strategy);

struct AudioStreamError {
    enum class Kind {
        bufferTooSmall,
        invalidChunkSkip,
        invalidChunkDuration,
        // A write whose audio could not be converted; the converter's error.
        conversionFailed,
        // A bound callback refused a chunk; its message.
        callbackFailed,
    };

    Kind kind = Kind::bufferTooSmall;
    std::optional<AudioConverterError> conversionError;
    std::string callbackMessage;

    friend bool operator==(const AudioStreamError&, const AudioStreamError&) = default;
};

std::string_view toString(AudioStreamError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, AudioStreamError::Kind kind);

// Turns an irregular flow of audio (float arrays, PCM buffers, captured sample buffers, with or
// without timestamps) into fixed-length, overlapping chunks at one rate, each with the stream time
// of its first sample. Chunks are pushed to a bound callback on the writing thread, or pulled with
// readChunkIfAvailable. One reader-writer lock guards the state; no lock is held while a callback runs.
class AudioStream {
public:
    // A receiver of chunks; an error ends the write that delivered the chunk.
    using ChunkCallback = std::function<std::expected<void, std::string>(std::vector<float> chunk, double startTime)>;

    struct Chunk {
        std::vector<float> chunk;
        double chunkStartTime = 0.0;
    };

    struct Options {
        double chunkDuration = 1.0;  // seconds
        std::optional<double> chunkSkip;  // seconds; none: equal to chunkDuration
        double streamStartTime = 0.0;  // seconds
        AudioStreamChunkingStrategy chunkingStrategy = AudioStreamChunkingStrategy::useFixedSkip;
        AudioStreamStartupStrategy startupStrategy = AudioStreamStartupStrategy::waitForFullChunk;
        double sampleRate = 16000.0;  // Hz
        std::optional<double> bufferCapacitySeconds;  // none: chunkDuration + chunkSkip
    };

    static std::expected<std::unique_ptr<AudioStream>, AudioStreamError> make(const Options& options);

    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    double sampleRate() const noexcept { return m_sampleRate; }
    double chunkDuration() const noexcept { return m_chunkDuration; }
    double chunkSkip() const noexcept { return m_chunkSkip; }
    double chunkOverlap() const noexcept { return m_chunkDuration - m_chunkSkip; }
    std::int64_t chunkSize() const noexcept { return m_chunkSize; }
    std::int64_t skipSize() const noexcept { return m_skipSize; }
    std::int64_t overlapSize() const noexcept { return m_chunkSize - m_skipSize; }
    std::int64_t bufferCapacity() const noexcept { return static_cast<std::int64_t>(m_buffer.size()); }
    AudioStreamChunkingStrategy chunkingStrategy() const noexcept { return m_chunkingStrategy; }
    const AudioConverter& converter() const noexcept { return m_converter; }

    bool hasNewChunk() const;
    std::int64_t writeIndex() const;
    std::int64_t temporaryChunkSize() const;
    double bufferStartTime() const;

    void bind(ChunkCallback callback);
    void unbind();

    std::optional<Chunk> readChunkIfAvailable();

    // Calls `body` with the next chunk when one is there.
    template <class Body>
    auto withChunkIfAvailable(Body&& body) -> std::optional<decltype(body(std::vector<float>{}, 0.0))>
    {
        auto taken = readChunkIfAvailable();
        if (!taken) return std::nullopt;
        return body(std::move(taken->chunk), taken->chunkStartTime);
    }

    // `atTime` is the stream time at which the written samples end.
    std::expected<void, AudioStreamError> write(std::span<const float> samples,
                                                std::optional<double> atTime = std::nullopt);
    // Any other collection of floats is copied into an array first.
    template <std::ranges::input_range Samples>
    requires(!std::is_convertible_v<
                 const Samples&,
                 std::span<const float>> && std::is_convertible_v<std::ranges::range_value_t<Samples>, float>)
        std::expected<void, AudioStreamError> write(const Samples& samples, std::optional<double> atTime = std::nullopt)
    {
        std::vector<float> copied;
        for (const auto& sample : samples) copied.push_back(static_cast<float>(sample));
        return write(std::span<const float>(copied), atTime);
    }
    std::expected<void, AudioStreamError> write(const AudioPCMBuffer& buffer,
                                                std::optional<double> atTime = std::nullopt);
    std::expected<void, AudioStreamError> write(const AudioSampleBuffer& sampleBuffer,
                                                std::optional<double> atTime = std::nullopt);

private:
    AudioStream(const Options& options, double chunkSkip, std::int64_t chunkSize, std::int64_t skipSize,
                std::int64_t capacity);

    // All under m_lock held exclusively.
    void forgetOldest(std::int64_t count);
    std::int64_t makeRoom(std::int64_t count, std::int64_t limit, std::int64_t target);
    void append(std::span<const float> block);
    void appendZeros(std::int64_t zeros, std::int64_t blockSize);
    std::optional<Chunk> takeChunk();
    std::int64_t roomTarget() const noexcept;

    const double m_sampleRate;
    const double m_chunkDuration;
    const double m_chunkSkip;
    const std::int64_t m_chunkSize;
    const std::int64_t m_skipSize;
    const AudioStreamChunkingStrategy m_chunkingStrategy;
    const AudioConverter m_converter;

    mutable std::shared_mutex m_lock;
    std::int64_t m_writeIndex = 0;
    std::int64_t m_temporaryChunkSize = 0;
    double m_bufferStartTime = 0.0;
    std::vector<float> m_buffer;  // fixed capacity from creation on
    std::shared_ptr<ChunkCallback> m_callback;
};

}  // namespace vocalbrook
