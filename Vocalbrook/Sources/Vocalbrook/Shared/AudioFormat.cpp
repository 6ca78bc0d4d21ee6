#include "AudioFormat.h"

#include "NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <ostream>

namespace vocalbrook {

std::string_view toString(AudioCommonFormat format) noexcept
{
    switch (format) {
    case AudioCommonFormat::float32: return "Float32";
    case AudioCommonFormat::float64: return "Float64";
    case AudioCommonFormat::int16: return "Int16";
    case AudioCommonFormat::int32: return "Int32";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, AudioCommonFormat format)
{
    return os << toString(format);
}

std::size_t bytesPerSample(AudioCommonFormat format) noexcept
{
    switch (format) {
    case AudioCommonFormat::float32: return 4;
    case AudioCommonFormat::float64: return 8;
    case AudioCommonFormat::int16: return 2;
    case AudioCommonFormat::int32: return 4;
    }
    return 4;
}

std::optional<AudioFormat> AudioFormat::make(double sampleRate, std::uint32_t channelCount,
                                             AudioCommonFormat commonFormat, bool interleaved)
{
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0 || channelCount == 0) return std::nullopt;
    return AudioFormat{sampleRate, channelCount, commonFormat, interleaved};
}

std::string AudioFormat::description() const
{
    std::string text = std::to_string(channelCount) + " ch, ";
    // Whole rates print without a fraction, as the platform's format descriptions do.
    text += sampleRate == std::floor(sampleRate) ? numbertext::fixed(sampleRate, 0) : numbertext::shortest(sampleRate);
    text += " Hz, ";
    text += toString(commonFormat);
    text += interleaved ? ", interleaved" : ", deinterleaved";
    return text;
}

std::ostream& operator<<(std::ostream& os, const AudioFormat& format)
{
    return os << format.description();
}

AudioPCMBuffer::AudioPCMBuffer(AudioFormat format, std::uint32_t frameCapacity)
    : m_format(format), m_frameCapacity(frameCapacity)
{
    const std::size_t samplesPerBuffer
        = static_cast<std::size_t>(frameCapacity) * (format.interleaved ? format.channelCount : 1);
    const std::size_t bytes = samplesPerBuffer * bytesPerSample(format.commonFormat);
    const std::size_t words = (bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
    const std::size_t count = format.interleaved ? 1 : format.channelCount;
    m_buffers.assign(count, std::vector<std::uint64_t>(words, 0));
}

std::optional<AudioPCMBuffer> AudioPCMBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity)
{
    if (!AudioFormat::make(format.sampleRate, format.channelCount)) return std::nullopt;
    try {
        return AudioPCMBuffer(format, frameCapacity);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

void AudioPCMBuffer::setFrameLength(std::uint32_t frames) noexcept
{
    m_frameLength = std::min(frames, m_frameCapacity);
}

std::span<std::byte> AudioPCMBuffer::bufferBytes(std::size_t index) noexcept
{
    const std::size_t samples
        = static_cast<std::size_t>(m_frameCapacity) * (m_format.interleaved ? m_format.channelCount : 1);
    return {reinterpret_cast<std::byte*>(m_buffers[index].data()), samples * bytesPerSample(m_format.commonFormat)};
}

std::span<const std::byte> AudioPCMBuffer::bufferBytes(std::size_t index) const noexcept
{
    const std::size_t samples
        = static_cast<std::size_t>(m_frameCapacity) * (m_format.interleaved ? m_format.channelCount : 1);
    return {reinterpret_cast<const std::byte*>(m_buffers[index].data()),
            samples * bytesPerSample(m_format.commonFormat)};
}

float* AudioPCMBuffer::floatChannelData(std::uint32_t channel) noexcept
{
    if (m_format.commonFormat != AudioCommonFormat::float32 || m_format.interleaved) return nullptr;
    if (channel >= m_format.channelCount) return nullptr;
    return reinterpret_cast<float*>(m_buffers[channel].data());
}

const float* AudioPCMBuffer::floatChannelData(std::uint32_t channel) const noexcept
{
    if (m_format.commonFormat != AudioCommonFormat::float32 || m_format.interleaved) return nullptr;
    if (channel >= m_format.channelCount) return nullptr;
    return reinterpret_cast<const float*>(m_buffers[channel].data());
}

float AudioPCMBuffer::sampleAsFloat(std::uint32_t channel, std::uint32_t frame) const noexcept
{
    const std::size_t bufferIndex = m_format.interleaved ? 0 : channel;
    const std::size_t sampleIndex
        = m_format.interleaved ? static_cast<std::size_t>(frame) * m_format.channelCount + channel : frame;
    const auto* bytes = reinterpret_cast<const std::byte*>(m_buffers[bufferIndex].data());
    switch (m_format.commonFormat) {
    case AudioCommonFormat::float32: {
        float value;
        std::memcpy(&value, bytes + sampleIndex * 4, 4);
        return value;
    }
    case AudioCommonFormat::float64: {
        double value;
        std::memcpy(&value, bytes + sampleIndex * 8, 8);
        return static_cast<float>(value);
    }
    case AudioCommonFormat::int16: {
        std::int16_t value;
        std::memcpy(&value, bytes + sampleIndex * 2, 2);
        return static_cast<float>(value) / 32768.0f;
    }
    case AudioCommonFormat::int32: {
        std::int32_t value;
        std::memcpy(&value, bytes + sampleIndex * 4, 4);
        return static_cast<float>(static_cast<double>(value) / 2147483648.0);
    }
    }
    return 0.0f;
}

std::optional<AudioPCMBuffer> AudioPCMBuffer::fromChannels(double sampleRate,
                                                           const std::vector<std::vector<float>>& channels)
{
    if (channels.empty()) return std::nullopt;
    const auto format = AudioFormat::make(sampleRate, static_cast<std::uint32_t>(channels.size()));
    if (!format) return std::nullopt;
    const auto frames = static_cast<std::uint32_t>(channels.front().size());
    auto buffer = make(*format, frames);
    if (!buffer) return std::nullopt;
    for (std::uint32_t channel = 0; channel < format->channelCount; ++channel) {
        if (channels[channel].size() != frames) return std::nullopt;
        std::copy(channels[channel].begin(), channels[channel].end(), buffer->floatChannelData(channel));
    }
    buffer->setFrameLength(frames);
    return buffer;
}

}  // namespace vocalbrook
