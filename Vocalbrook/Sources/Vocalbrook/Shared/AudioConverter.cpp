#include "AudioConverter.h"

#include "NumberText.h"
#include "SampleRateConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <ostream>

namespace vocalbrook {

namespace {

constexpr std::size_t drainPiece = 4096;

AudioFormat monoFloat(double sampleRate)
{
    return AudioFormat{sampleRate, 1, AudioCommonFormat::float32, false};
}

// The audio of a one- or two-channel buffer as the resampler takes it: two channels are averaged
// when the output is mono; an output of several channels keeps the first input channel.
std::vector<float> channelForConversion(const AudioPCMBuffer& buffer, const AudioFormat& outputFormat)
{
    const std::uint32_t frames = buffer.frameLength();
    std::vector<float> samples(frames);
    const std::uint32_t channels = buffer.format().channelCount;
    if (channels == 1 || outputFormat.channelCount > 1) {
        if (const float* data = buffer.floatChannelData(0)) {
            std::memcpy(samples.data(), data, frames * sizeof(float));
        } else {
            for (std::uint32_t frame = 0; frame < frames; ++frame) samples[frame] = buffer.sampleAsFloat(0, frame);
        }
        return samples;
    }
    const float* left = buffer.floatChannelData(0);
    const float* right = buffer.floatChannelData(1);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const float a = left ? left[frame] : buffer.sampleAsFloat(0, frame);
        const float b = right ? right[frame] : buffer.sampleAsFloat(1, frame);
        samples[frame] = (a + b) * 0.5f;
    }
    return samples;
}

// Little-endian fields written in place into a buffer of the final size.
void putLE16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void putLE32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

void putText(std::uint8_t* at, const char (&text)[5])
{
    std::memcpy(at, text, 4);
}

}  // namespace

AudioConverterError AudioConverterError::conversionFailed(std::optional<std::string> underlying)
{
    return {Kind::conversionFailed, std::move(underlying), 0, std::nullopt};
}
AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status)
{
    return {Kind::sampleBufferCopyFailed, std::nullopt, status, std::nullopt};
}
AudioConverterError AudioConverterError::failedToCreateConverter()
{
    return {Kind::failedToCreateConverter, std::nullopt, 0, std::nullopt};
}
AudioConverterError AudioConverterError::failedToCreateBuffer()
{
    return {Kind::failedToCreateBuffer, std::nullopt, 0, std::nullopt};
}
AudioConverterError AudioConverterError::sampleBufferFormatMissing()
{
    return {Kind::sampleBufferFormatMissing, std::nullopt, 0, std::nullopt};
}
AudioConverterError AudioConverterError::failedToCreateSourceFormat()
{
    return {Kind::failedToCreateSourceFormat, std::nullopt, 0, std::nullopt};
}
AudioConverterError AudioConverterError::audioFileFailed(AudioFileError error)
{
    return {Kind::audioFileFailed, std::nullopt, 0, std::move(error)};
}

std::string AudioConverterError::userMessage() const
{
    switch (kind) {
    case Kind::conversionFailed: return "Audio conversion failed: " + underlying.value_or("Unknown error");
    case Kind::sampleBufferCopyFailed:
        return "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")";
    case Kind::failedToCreateConverter: return "Failed to create audio converter";
    case Kind::failedToCreateBuffer: return "Failed to create conversion buffer";
    case Kind::sampleBufferFormatMissing: return "Sample buffer is missing a valid audio format description.";
    case Kind::failedToCreateSourceFormat:
        return "Failed to create a source audio format description for CMSampleBuffer.";
    case Kind::audioFileFailed: return fileError ? fileError->userMessage() : AudioFileError{}.userMessage();
    }
    return "Audio conversion failed: Unknown error";
}

std::string_view toString(AudioConverterError::Kind kind) noexcept
{
    using Kind = AudioConverterError::Kind;
    switch (kind) {
    case Kind::conversionFailed: return "conversionFailed";
    case Kind::sampleBufferCopyFailed: return "sampleBufferCopyFailed";
    case Kind::failedToCreateConverter: return "failedToCreateConverter";
    case Kind::failedToCreateBuffer: return "failedToCreateBuffer";
    case Kind::sampleBufferFormatMissing: return "sampleBufferFormatMissing";
    case Kind::failedToCreateSourceFormat: return "failedToCreateSourceFormat";
    case Kind::audioFileFailed: return "audioFileFailed";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, AudioConverterError::Kind kind)
{
    return os << toString(kind);
}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : m_targetFormat(monoFloat(sampleRate)), m_debug(debug) { }

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : m_targetFormat(targetFormat.value_or(monoFloat(defaultSampleRate))), m_debug(debug)
{
}

bool AudioConverter::isTargetFormat(const AudioFormat& format) const noexcept
{
    return format == m_targetFormat;
}

std::uint32_t AudioConverter::fileReadSize(double fileSampleRate) noexcept
{
    return fileSampleRate > 4096.0 ? static_cast<std::uint32_t>(fileSampleRate) : 4096u;
}

std::expected<std::vector<float>, AudioConverterError>
AudioConverter::resampleAudioFile(const std::filesystem::path& path) const
{
    auto reader = AudioFileReader::open(path);
    if (!reader) return std::unexpected(AudioConverterError::audioFileFailed(reader.error()));
    const AudioFormat fileFormat = reader->processingFormat();
    const double fileRate = fileFormat.sampleRate;
    const std::uint32_t readSize = fileReadSize(fileRate);

    std::vector<float> collected;
    try {
        collected.reserve(static_cast<std::size_t>(std::max<std::int64_t>(reader->length(), 0)));
    } catch (const std::exception&) {
        // A bogus announced length must not stop the read; the vector grows as it goes.
    }
    auto buffer = AudioPCMBuffer::make(fileFormat, readSize);
    if (!buffer) return std::unexpected(AudioConverterError::failedToCreateBuffer());
    while (true) {
        const auto read = reader->read(*buffer, readSize);
        if (!read) {
            // A file that breaks after some audio keeps what was read before the break.
            if (collected.empty()) return std::unexpected(AudioConverterError::audioFileFailed(read.error()));
            break;
        }
        if (*read == 0) break;
        auto mono = extractMonoFloat32(*buffer);
        if (!mono) return std::unexpected(mono.error());
        collected.insert(collected.end(), mono->begin(), mono->end());
    }
    if (collected.empty()) return collected;
    if (fileRate != m_targetFormat.sampleRate)
        return resampleWithAVAudio(collected, fileRate, m_targetFormat.sampleRate);
    return collected;
}

std::expected<std::vector<float>, AudioConverterError>
AudioConverter::extractMonoFloat32(const AudioPCMBuffer& buffer) const
{
    const std::uint32_t frames = buffer.frameLength();
    if (frames == 0) return std::vector<float>{};
    const AudioFormat& format = buffer.format();
    if (format.channelCount == 1 && format.commonFormat == AudioCommonFormat::float32 && !format.interleaved) {
        const float* data = buffer.floatChannelData(0);
        if (!data) return std::vector<float>{};
        return std::vector<float>(data, data + frames);
    }
    if (!AudioFormat::make(format.sampleRate, 1))
        return std::unexpected(AudioConverterError::failedToCreateSourceFormat());
    // Every channel counts the same: the mean of all channels.
    std::vector<float> mono(frames, 0.0f);
    for (std::uint32_t channel = 0; channel < format.channelCount; ++channel) {
        if (const float* data = buffer.floatChannelData(channel)) {
            for (std::uint32_t frame = 0; frame < frames; ++frame) mono[frame] += data[frame];
        } else {
            for (std::uint32_t frame = 0; frame < frames; ++frame) mono[frame] += buffer.sampleAsFloat(channel, frame);
        }
    }
    const float scale = 1.0f / static_cast<float>(format.channelCount);
    for (float& sample : mono) sample *= scale;
    return mono;
}

std::expected<std::vector<float>, AudioConverterError>
AudioConverter::resampleBuffer(const AudioPCMBuffer& buffer) const
{
    if (isTargetFormat(buffer.format())) {
        const float* data = buffer.floatChannelData(0);
        if (!data || buffer.frameLength() == 0) return std::vector<float>{};
        return std::vector<float>(data, data + buffer.frameLength());
    }
    return convertBuffer(buffer, m_targetFormat);
}

std::expected<std::vector<float>, AudioConverterError> AudioConverter::resample(std::span<const float> samples,
                                                                                double fromRate) const
{
    if (samples.empty()) return std::vector<float>{};
    if (fromRate != m_targetFormat.sampleRate) return resampleWithAVAudio(samples, fromRate, m_targetFormat.sampleRate);
    return std::vector<float>(samples.begin(), samples.end());
}

std::expected<std::vector<float>, AudioConverterError>
AudioConverter::resampleWithAVAudio(std::span<const float> samples, double fromRate, double toRate) const
{
    if (!AudioFormat::make(fromRate, 1)) return std::unexpected(AudioConverterError::failedToCreateSourceFormat());
    const auto destination = AudioFormat::make(toRate, 1);
    if (!destination) return std::unexpected(AudioConverterError::failedToCreateSourceFormat());
    // The samples already are one channel of floats: they go to the resampler as they are,
    // without a copy into a buffer first (an hour of audio is hundreds of megabytes).
    return convertMono(samples, fromRate, *destination);
}

std::expected<AudioPCMBuffer, AudioConverterError>
AudioConverter::extractAVAudioPCMBuffer(const AudioSampleBuffer& sampleBuffer) const
{
    const auto& description = sampleBuffer.formatDescription();
    if (!description) return std::unexpected(AudioConverterError::sampleBufferFormatMissing());
    const auto format = AudioFormat::make(description->sampleRate, description->channelCount, description->commonFormat,
                                          description->interleaved);
    if (!format) return std::unexpected(AudioConverterError::failedToCreateSourceFormat());
    const std::int64_t count = sampleBuffer.numSamples();
    auto buffer = AudioPCMBuffer::make(*format, static_cast<std::uint32_t>(count));
    if (!buffer) return std::unexpected(AudioConverterError::failedToCreateBuffer());
    buffer->setFrameLength(static_cast<std::uint32_t>(count));
    if (count > 0) {
        if (const std::int32_t status = sampleBuffer.copyPCMData(0, count, *buffer); status != 0) {
            return std::unexpected(AudioConverterError::sampleBufferCopyFailed(status));
        }
    }
    return std::move(*buffer);
}

std::expected<std::vector<float>, AudioConverterError>
AudioConverter::resampleSampleBuffer(const AudioSampleBuffer& sampleBuffer) const
{
    auto buffer = extractAVAudioPCMBuffer(sampleBuffer);
    if (!buffer) return std::unexpected(buffer.error());
    return convertBuffer(*buffer, m_targetFormat);
}

std::expected<std::vector<float>, AudioConverterError>
AudioConverter::convertBuffer(const AudioPCMBuffer& buffer, const AudioFormat& outputFormat) const
{
    if (buffer.format().channelCount >= 3) return linearResample(buffer, outputFormat);

    std::vector<float> input;
    try {
        input = channelForConversion(buffer, outputFormat);
    } catch (const std::bad_alloc&) {
        return std::unexpected(AudioConverterError::failedToCreateBuffer());
    }
    return convertMono(input, buffer.format().sampleRate, outputFormat);
}

std::expected<std::vector<float>, AudioConverterError>
AudioConverter::convertMono(std::span<const float> input, double inputRate, const AudioFormat& outputFormat) const
{
    const double outputRate = outputFormat.sampleRate;
    if (!AudioFormat::make(outputRate, outputFormat.channelCount)) {
        return std::unexpected(AudioConverterError::failedToCreateConverter());
    }
    std::optional<SampleRateConverter> resampler;
    if (inputRate != outputRate) {
        auto made = SampleRateConverter::make(inputRate, outputRate);
        if (!made) return std::unexpected(AudioConverterError::failedToCreateConverter());
        resampler.emplace(std::move(*made));
    }

    const std::size_t inputFrames = input.size();
    const auto estimate
        = static_cast<std::uint32_t>(std::ceil(outputRate / inputRate * static_cast<double>(inputFrames)));
    std::vector<float> result;
    try {
        if (!resampler) {
            result.assign(input.begin(), input.end());
        } else {
            result.reserve(estimate);
            // The whole input goes in at once; then the filter is drained in 4096-frame pieces,
            // at least once, until it gives nothing more.
            if (auto processed = resampler->process(input, result, std::max<std::size_t>(estimate, 1)); !processed) {
                return std::unexpected(AudioConverterError::conversionFailed(processed.error()));
            }
            while (true) {
                const auto drained = resampler->drain(result, drainPiece);
                if (!drained) return std::unexpected(AudioConverterError::conversionFailed(drained.error()));
                if (*drained == 0) break;
            }
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(AudioConverterError::failedToCreateBuffer());
    } catch (const std::length_error&) {
        return std::unexpected(AudioConverterError::failedToCreateBuffer());
    }

    if (m_debug) {
        const double ratio
            = inputFrames == 0 ? 0.0 : static_cast<double>(result.size()) / static_cast<double>(inputFrames);
        m_logger.debug("Audio conversion: " + std::to_string(inputFrames) + " samples → "
                       + std::to_string(result.size()) + " samples, ratio: " + numbertext::shortest(ratio));
    }
    return result;
}

std::expected<std::vector<float>, AudioConverterError>
AudioConverter::linearResample(const AudioPCMBuffer& buffer, const AudioFormat& outputFormat) const
{
    const AudioFormat& format = buffer.format();
    const std::uint32_t channels = format.channelCount;
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        if (!buffer.floatChannelData(channel)) return std::unexpected(AudioConverterError::failedToCreateBuffer());
    }
    const std::uint32_t frames = buffer.frameLength();
    const float factor = 1.0f / static_cast<float>(channels);
    std::vector<float> mono(frames);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        float sum = 0.0f;
        for (std::uint32_t channel = 0; channel < channels; ++channel) sum += buffer.floatChannelData(channel)[frame];
        mono[frame] = factor * sum;
    }
    const double inputRate = format.sampleRate;
    const double outputRate = outputFormat.sampleRate;
    if (inputRate == outputRate) return mono;

    const double ratio = inputRate / outputRate;
    const auto outputLength = static_cast<std::size_t>(static_cast<double>(frames) / ratio);
    std::vector<float> out(outputLength, 0.0f);
    for (std::size_t i = 0; i < outputLength; ++i) {
        const double position = ratio * static_cast<double>(i);
        const auto index = static_cast<std::size_t>(position);
        const auto fraction = static_cast<float>(position - static_cast<double>(index));
        if (index + 1 < frames) {
            out[i] = (1.0f - fraction) * mono[index] + mono[index + 1] * fraction;
        } else if (index + 1 == frames) {
            out[i] = mono[index];
        }
    }
    if (m_debug) {
        m_logger.debug("Manual resampling: " + std::to_string(channels) + " channels → mono, "
                       + numbertext::shortest(inputRate) + "Hz → " + numbertext::shortest(outputRate) + "Hz");
    }
    return out;
}

std::vector<std::uint8_t> AudioWAV::data(std::span<const float> samples, double sampleRate, bool normalize)
{
    float peak = 1.0f;
    if (!samples.empty()) {
        peak = 0.0f;
        for (const float sample : samples) peak = std::max(peak, std::fabs(sample));
    }
    const bool scale = normalize && peak > 0.0f;

    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out(44 + static_cast<std::size_t>(dataBytes));
    std::uint8_t* header = out.data();
    putText(header, "RIFF");
    putLE32(header + 4, 36 + dataBytes);
    putText(header + 8, "WAVE");
    putText(header + 12, "fmt ");
    putLE32(header + 16, 16);
    putLE16(header + 20, 1);  // integer PCM
    putLE16(header + 22, 1);  // one channel
    putLE32(header + 24, static_cast<std::uint32_t>(sampleRate));
    putLE32(header + 28, static_cast<std::uint32_t>(sampleRate * 2.0));
    putLE16(header + 32, 2);
    putLE16(header + 34, 16);
    putText(header + 36, "data");
    putLE32(header + 40, dataBytes);
    std::uint8_t* data = header + 44;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        float sample = samples[i];
        if (scale) sample /= peak;
        // Below 1: clamp at -1 and scale by 32767; 1 and above, and NaN, become 32767.
        const float scaled = sample < 1.0f ? std::max(sample, -1.0f) * 32767.0f : 32767.0f;
        putLE16(data + 2 * i, static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled)));
    }
    return out;
}

}  // namespace vocalbrook
