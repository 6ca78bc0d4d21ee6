#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// Sample types of PCM audio inside the package.
enum class AudioCommonFormat {
    float32,
    float64,
    int16,
    int32,
};

std::string_view toString(AudioCommonFormat format) noexcept;  // "Float32", "Float64", "Int16", "Int32"
std::ostream& operator<<(std::ostream& os, AudioCommonFormat format);
std::size_t bytesPerSample(AudioCommonFormat format) noexcept;

// The description of PCM audio: rate, channels, sample type and layout.
struct AudioFormat {
    double sampleRate = 0.0;
    std::uint32_t channelCount = 0;
    AudioCommonFormat commonFormat = AudioCommonFormat::float32;
    bool interleaved = false;

    // None for a rate that is not a positive finite number or for no channels: such a format
    // cannot describe audio.
    static std::optional<AudioFormat> make(double sampleRate, std::uint32_t channelCount,
                                           AudioCommonFormat commonFormat = AudioCommonFormat::float32,
                                           bool interleaved = false);

    // "2 ch, 44100 Hz, Float32, deinterleaved"
    std::string description() const;

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

std::ostream& operator<<(std::ostream& os, const AudioFormat& format);

// A block of PCM audio in one format: a frame capacity, a frame length and one buffer per channel
// (not interleaved) or one buffer for all channels (interleaved).
class AudioPCMBuffer {
public:
    // None when the format cannot hold audio (see AudioFormat::make) or the memory is not there.
    static std::optional<AudioPCMBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);

    const AudioFormat& format() const noexcept { return m_format; }
    std::uint32_t frameCapacity() const noexcept { return m_frameCapacity; }
    std::uint32_t frameLength() const noexcept { return m_frameLength; }
    void setFrameLength(std::uint32_t frames) noexcept;  // at most the capacity

    // One buffer per channel when not interleaved, else one; each the capacity's worth of bytes.
    std::size_t bufferCount() const noexcept { return m_buffers.size(); }
    std::span<std::byte> bufferBytes(std::size_t index) noexcept;
    std::span<const std::byte> bufferBytes(std::size_t index) const noexcept;

    // The planar 32-bit float samples of a channel, or null when the buffer is not
    // non-interleaved Float32 (the same rule as the platform's float channel data).
    float* floatChannelData(std::uint32_t channel) noexcept;
    const float* floatChannelData(std::uint32_t channel) const noexcept;

    // Any sample as a float, whatever the format (integers scaled to -1 … 1).
    float sampleAsFloat(std::uint32_t channel, std::uint32_t frame) const noexcept;

    // Builds a non-interleaved Float32 buffer holding these channels, all of one length.
    static std::optional<AudioPCMBuffer> fromChannels(double sampleRate,
                                                      const std::vector<std::vector<float>>& channels);

private:
    AudioPCMBuffer(AudioFormat format, std::uint32_t frameCapacity);

    AudioFormat m_format;
    std::uint32_t m_frameCapacity = 0;
    std::uint32_t m_frameLength = 0;
    // 8-byte words so that every sample type is aligned.
    std::vector<std::vector<std::uint64_t>> m_buffers;
};

}  // namespace vocalbrook
