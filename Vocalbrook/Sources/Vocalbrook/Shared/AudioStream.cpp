#include "AudioStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <ostream>

namespace vocalbrook {

namespace {

// Halves away from zero.
std::int64_t nearest(double value)
{
    return std::llround(value);
}

AudioStreamError creationError(AudioStreamError::Kind kind)
{
    return AudioStreamError{kind, std::nullopt, {}};
}

}  // namespace

std::string_view toString(AudioStreamChunkingStrategy strategy) noexcept
{
    switch (strategy) {
    case AudioStreamChunkingStrategy::useFixedSkip: return "useFixedSkip";
    case AudioStreamChunkingStrategy::useMostRecent: return "useMostRecent";
    }
    return "unknown";
}

std::string_view toString(AudioStreamStartupStrategy strategy) noexcept
{
    switch (strategy) {
    case AudioStreamStartupStrategy::startSilent: return "startSilent";
    case AudioStreamStartupStrategy::rampUpChunkSize: return "rampUpChunkSize";
    case AudioStreamStartupStrategy::waitForFullChunk: return "waitForFullChunk";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, AudioStreamChunkingStrategy strategy)
{
    return os << toString(strategy);
}

std::ostream& operator<<(std::ostream& os, AudioStreamStartupStrategy strategy)
{
    return os << toString(strategy);
}

std::string_view toString(AudioStreamError::Kind kind) noexcept
{
    switch (kind) {
    case AudioStreamError::Kind::bufferTooSmall: return "bufferTooSmall";
    case AudioStreamError::Kind::invalidChunkSkip: return "invalidChunkSkip";
    case AudioStreamError::Kind::invalidChunkDuration: return "invalidChunkDuration";
    case AudioStreamError::Kind::conversionFailed: return "conversionFailed";
    case AudioStreamError::Kind::callbackFailed: return "callbackFailed";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, AudioStreamError::Kind kind)
{
    return os << toString(kind);
}

std::expected<std::unique_ptr<AudioStream>, AudioStreamError> AudioStream::make(const Options& options)
{
    const double chunkSkip = options.chunkSkip.value_or(options.chunkDuration);
    const std::int64_t chunkSize = nearest(options.chunkDuration * options.sampleRate);
    const std::int64_t skipSize = nearest(chunkSkip * options.sampleRate);
    if (chunkSize < 1) return std::unexpected(creationError(AudioStreamError::Kind::invalidChunkDuration));
    if (skipSize < 1 || skipSize > chunkSize)
        return std::unexpected(creationError(AudioStreamError::Kind::invalidChunkSkip));
    const std::int64_t capacity
        = nearest(options.sampleRate * options.bufferCapacitySeconds.value_or(options.chunkDuration + chunkSkip));
    if (capacity < chunkSize) return std::unexpected(creationError(AudioStreamError::Kind::bufferTooSmall));
    return std::unique_ptr<AudioStream>(new AudioStream(options, chunkSkip, chunkSize, skipSize, capacity));
}

AudioStream::AudioStream(const Options& options, double chunkSkip, std::int64_t chunkSize, std::int64_t skipSize,
                         std::int64_t capacity)
    : m_sampleRate(options.sampleRate), m_chunkDuration(options.chunkDuration), m_chunkSkip(chunkSkip),
      m_chunkSize(chunkSize), m_skipSize(skipSize), m_chunkingStrategy(options.chunkingStrategy),
      m_converter(AudioFormat{options.sampleRate, 1, AudioCommonFormat::float32, false}, false),
      m_buffer(static_cast<std::size_t>(capacity), 0.0f)
{
    switch (options.startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
        // That many zeros count as written already.
        m_writeIndex = chunkSize - skipSize;
        m_temporaryChunkSize = chunkSize;
        m_bufferStartTime = options.streamStartTime - (options.chunkDuration - chunkSkip);
        break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
        m_writeIndex = 0;
        m_temporaryChunkSize = skipSize;
        m_bufferStartTime = options.streamStartTime;
        break;
    case AudioStreamStartupStrategy::waitForFullChunk:
        m_writeIndex = 0;
        m_temporaryChunkSize = chunkSize;
        m_bufferStartTime = options.streamStartTime;
        break;
    }
}

bool AudioStream::hasNewChunk() const
{
    const std::shared_lock guard(m_lock);
    return m_writeIndex >= m_temporaryChunkSize;
}

std::int64_t AudioStream::writeIndex() const
{
    const std::shared_lock guard(m_lock);
    return m_writeIndex;
}

std::int64_t AudioStream::temporaryChunkSize() const
{
    const std::shared_lock guard(m_lock);
    return m_temporaryChunkSize;
}

double AudioStream::bufferStartTime() const
{
    const std::shared_lock guard(m_lock);
    return m_bufferStartTime;
}

void AudioStream::bind(ChunkCallback callback)
{
    auto shared = callback ? std::make_shared<ChunkCallback>(std::move(callback)) : nullptr;
    const std::unique_lock guard(m_lock);
    m_callback = std::move(shared);
}

void AudioStream::unbind()
{
    const std::unique_lock guard(m_lock);
    m_callback.reset();
}

std::int64_t AudioStream::roomTarget() const noexcept
{
    return m_chunkingStrategy == AudioStreamChunkingStrategy::useMostRecent
        ? m_temporaryChunkSize
        : static_cast<std::int64_t>(m_buffer.size());
}

void AudioStream::forgetOldest(std::int64_t count)
{
    if (count < m_writeIndex) {
        std::memmove(m_buffer.data(), m_buffer.data() + count,
                     static_cast<std::size_t>(m_writeIndex - count) * sizeof(float));
    }
    m_writeIndex -= count;  // may reach zero or go below for a moment
    m_bufferStartTime += static_cast<double>(count) / m_sampleRate;
}

std::int64_t AudioStream::makeRoom(std::int64_t count, std::int64_t limit, std::int64_t target)
{
    std::int64_t end = m_writeIndex + count;
    if (end > limit) {
        forgetOldest(end - target);
        end = target;
    }
    if (end <= 0) {
        m_writeIndex = end;
        return 0;
    }
    if (m_writeIndex >= 0) return count;
    // The buffer start now lies inside the incoming block: its first -writeIndex samples are skipped.
    const std::int64_t skipped = m_writeIndex;
    m_writeIndex = 0;
    return count + skipped;
}

void AudioStream::append(std::span<const float> block)
{
    const auto n = static_cast<std::int64_t>(block.size());
    const std::int64_t k = makeRoom(n, static_cast<std::int64_t>(m_buffer.size()), roomTarget());
    if (k <= 0) return;
    std::memcpy(m_buffer.data() + m_writeIndex, block.data() + (n - k), static_cast<std::size_t>(k) * sizeof(float));
    m_writeIndex += k;
}

void AudioStream::appendZeros(std::int64_t zeros, std::int64_t blockSize)
{
    // Room is made so that the block that follows still fits afterwards.
    const std::int64_t k
        = makeRoom(zeros, static_cast<std::int64_t>(m_buffer.size()) - blockSize, roomTarget() - blockSize);
    if (k <= 0) return;
    std::fill_n(m_buffer.data() + m_writeIndex, k, 0.0f);
    m_writeIndex += k;
}

std::optional<AudioStream::Chunk> AudioStream::takeChunk()
{
    // The availability test is repeated here: a second reader may have taken the chunk meanwhile.
    if (m_writeIndex < m_temporaryChunkSize) return std::nullopt;
    Chunk taken;
    const bool steady = m_temporaryChunkSize == m_chunkSize;
    if (m_chunkingStrategy == AudioStreamChunkingStrategy::useFixedSkip) {
        taken.chunk.assign(m_buffer.begin(), m_buffer.begin() + m_temporaryChunkSize);
        taken.chunkStartTime = m_bufferStartTime;
        if (steady) forgetOldest(m_skipSize);
    } else {
        const std::int64_t start = m_writeIndex - m_temporaryChunkSize;
        taken.chunk.assign(m_buffer.begin() + start, m_buffer.begin() + m_writeIndex);
        taken.chunkStartTime = m_bufferStartTime + static_cast<double>(start) / m_sampleRate;
        if (steady) forgetOldest(m_writeIndex - (m_chunkSize - m_skipSize));  // exactly the overlap stays
    }
    if (!steady) m_temporaryChunkSize = std::min(m_chunkSize, m_temporaryChunkSize + m_skipSize);
    return taken;
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable()
{
    if (!hasNewChunk()) return std::nullopt;
    const std::unique_lock guard(m_lock);
    return takeChunk();
}

std::expected<void, AudioStreamError> AudioStream::write(std::span<const float> samples, std::optional<double> atTime)
{
    if (samples.empty()) return {};
    const auto n = static_cast<std::int64_t>(samples.size());
    {
        const std::unique_lock guard(m_lock);
        if (atTime) {
            const std::int64_t expectedEnd = nearest(m_bufferStartTime * m_sampleRate) + m_writeIndex + n;
            const std::int64_t gap = nearest(m_sampleRate * *atTime) - expectedEnd;
            if (gap > 0) {
                appendZeros(gap, n);  // a silence fill
            } else if (gap < 0) {
                // The newest -gap samples are given up and the block is written in their place.
                m_writeIndex += gap;
                if (m_writeIndex < 0) {
                    m_bufferStartTime += static_cast<double>(m_writeIndex) / m_sampleRate;
                    m_writeIndex = 0;
                }
            }
        }
        append(samples);
    }

    std::shared_ptr<ChunkCallback> callback;
    {
        const std::shared_lock guard(m_lock);
        callback = m_callback;
    }
    while (callback && hasNewChunk()) {
        std::optional<Chunk> taken;
        {
            const std::unique_lock guard(m_lock);
            taken = takeChunk();
        }
        if (!taken) break;
        if (auto delivered = (*callback)(std::move(taken->chunk), taken->chunkStartTime); !delivered) {
            return std::unexpected(
                AudioStreamError{AudioStreamError::Kind::callbackFailed, std::nullopt, delivered.error()});
        }
        const std::shared_lock guard(m_lock);
        callback = m_callback;
    }
    return {};
}

std::expected<void, AudioStreamError> AudioStream::write(const AudioPCMBuffer& buffer, std::optional<double> atTime)
{
    auto samples = m_converter.resampleBuffer(buffer);
    if (!samples)
        return std::unexpected(AudioStreamError{AudioStreamError::Kind::conversionFailed, samples.error(), {}});
    return write(std::span<const float>(*samples), atTime);
}

std::expected<void, AudioStreamError> AudioStream::write(const AudioSampleBuffer& sampleBuffer,
                                                         std::optional<double> atTime)
{
    auto samples = m_converter.resampleSampleBuffer(sampleBuffer);
    if (!samples)
        return std::unexpected(AudioStreamError{AudioStreamError::Kind::conversionFailed, samples.error(), {}});
    return write(std::span<const float>(*samples), atTime);
}

}  // namespace vocalbrook
