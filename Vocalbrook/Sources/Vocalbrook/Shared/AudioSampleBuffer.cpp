#include "AudioSampleBuffer.h"

#include <cstring>
#include <utility>

namespace vocalbrook {

AudioSampleBuffer::AudioSampleBuffer(std::optional<AudioFormat> formatDescription, std::int64_t numSamples,
                                     std::vector<std::byte> dataBlock)
    : m_formatDescription(std::move(formatDescription)), m_numSamples(numSamples < 0 ? 0 : numSamples),
      m_dataBlock(std::move(dataBlock))
{
}

AudioSampleBuffer AudioSampleBuffer::fromChannels(double sampleRate, const std::vector<std::vector<float>>& channels)
{
    const std::size_t frames = channels.empty() ? 0 : channels.front().size();
    std::vector<std::byte> block(channels.size() * frames * sizeof(float));
    for (std::size_t channel = 0; channel < channels.size(); ++channel) {
        std::memcpy(block.data() + channel * frames * sizeof(float), channels[channel].data(),
                    std::min(frames, channels[channel].size()) * sizeof(float));
    }
    return AudioSampleBuffer(AudioFormat::make(sampleRate, static_cast<std::uint32_t>(channels.size())),
                             static_cast<std::int64_t>(frames), std::move(block));
}

std::int32_t AudioSampleBuffer::copyPCMData(std::int64_t offset, std::int64_t count, AudioPCMBuffer& into) const
{
    if (!m_formatDescription || offset < 0 || count < 0 || offset + count > m_numSamples) {
        return requiredParameterMissing;
    }
    const AudioFormat& format = *m_formatDescription;
    if (into.format() != format || static_cast<std::uint64_t>(count) > into.frameCapacity()) {
        return requiredParameterMissing;
    }
    const std::size_t sampleBytes = bytesPerSample(format.commonFormat);
    const auto frames = static_cast<std::size_t>(m_numSamples);
    if (format.interleaved) {
        const std::size_t frameBytes = sampleBytes * format.channelCount;
        if (m_dataBlock.size() < frames * frameBytes) return requiredParameterMissing;
        std::memcpy(into.bufferBytes(0).data(), m_dataBlock.data() + static_cast<std::size_t>(offset) * frameBytes,
                    static_cast<std::size_t>(count) * frameBytes);
        return 0;
    }
    if (m_dataBlock.size() < frames * sampleBytes * format.channelCount) return requiredParameterMissing;
    for (std::uint32_t channel = 0; channel < format.channelCount; ++channel) {
        const std::byte* source
            = m_dataBlock.data() + (channel * frames + static_cast<std::size_t>(offset)) * sampleBytes;
        std::memcpy(into.bufferBytes(channel).data(), source, static_cast<std::size_t>(count) * sampleBytes);
    }
    return 0;
}

}  // namespace vocalbrook
