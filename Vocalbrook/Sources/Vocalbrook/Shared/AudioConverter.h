#pragma once

#include "AppLogger.h"
#include "AudioFileReader.h"
#include "AudioFormat.h"
#include "AudioSampleBuffer.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vocalbrook {

struct AudioConverterError {
    enum class Kind {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat,
        // The file could not be opened or read: the reader's error, passed on unchanged.
        audioFileFailed,
    };

    Kind kind = Kind::conversionFailed;
    std::optional<std::string> underlying;  // conversionFailed: the resampler's description
    std::int32_t status = 0;  // sampleBufferCopyFailed
    std::optional<AudioFileError> fileError;  // audioFileFailed

    static AudioConverterError conversionFailed(std::optional<std::string> underlying = std::nullopt);
    static AudioConverterError sampleBufferCopyFailed(std::int32_t status);
    static AudioConverterError failedToCreateConverter();
    static AudioConverterError failedToCreateBuffer();
    static AudioConverterError sampleBufferFormatMissing();
    static AudioConverterError failedToCreateSourceFormat();
    static AudioConverterError audioFileFailed(AudioFileError error);

    std::string userMessage() const;
    friend bool operator==(const AudioConverterError&, const AudioConverterError&) = default;
};

std::string_view toString(AudioConverterError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, AudioConverterError::Kind kind);

// The one door through which audio enters the package: files, PCM buffers, float arrays and
// captured sample buffers become one channel of 32-bit floats at the target rate. One and two
// channels are resampled with libsoxr at very-high quality (two channels are averaged first);
// three or more are averaged and resampled by linear interpolation. Holds no state between
// calls, so one instance may serve several threads.
class AudioConverter {
public:
    static constexpr double defaultSampleRate = 16000.0;

    // Target: one channel of non-interleaved Float32 at `sampleRate`.
    explicit AudioConverter(double sampleRate = defaultSampleRate, bool debug = false);
    // The given format unchanged, or 16 kHz mono Float32 when none is given.
    explicit AudioConverter(std::optional<AudioFormat> targetFormat, bool debug = false);

    const AudioFormat& targetFormat() const noexcept { return m_targetFormat; }
    bool isTargetFormat(const AudioFormat& format) const noexcept;

    std::expected<std::vector<float>, AudioConverterError> resampleAudioFile(const std::filesystem::path& path) const;
    std::expected<std::vector<float>, AudioConverterError> resampleBuffer(const AudioPCMBuffer& buffer) const;
    std::expected<std::vector<float>, AudioConverterError> resample(std::span<const float> samples,
                                                                    double fromRate) const;
    std::expected<std::vector<float>, AudioConverterError>
    resampleSampleBuffer(const AudioSampleBuffer& sampleBuffer) const;
    std::expected<AudioPCMBuffer, AudioConverterError>
    extractAVAudioPCMBuffer(const AudioSampleBuffer& sampleBuffer) const;

    // Mono samples from one rate to another through the band-limited path.
    std::expected<std::vector<float>, AudioConverterError> resampleWithAVAudio(std::span<const float> samples,
                                                                               double fromRate, double toRate) const;

    // The first channel of `buffer` converted to `outputFormat`.
    std::expected<std::vector<float>, AudioConverterError> convertBuffer(const AudioPCMBuffer& buffer,
                                                                         const AudioFormat& outputFormat) const;

    // Frames per file read: one second of source audio, at least 4096.
    static std::uint32_t fileReadSize(double fileSampleRate) noexcept;

private:
    std::expected<std::vector<float>, AudioConverterError> extractMonoFloat32(const AudioPCMBuffer& buffer) const;
    // The band-limited path over one channel that is already floats.
    std::expected<std::vector<float>, AudioConverterError> convertMono(std::span<const float> input, double inputRate,
                                                                       const AudioFormat& outputFormat) const;
    std::expected<std::vector<float>, AudioConverterError> linearResample(const AudioPCMBuffer& buffer,
                                                                          const AudioFormat& outputFormat) const;

    AppLogger m_logger{"AudioConverter"};
    AudioFormat m_targetFormat;
    bool m_debug = false;
};

namespace AudioWAV {

// The bytes of a complete 16-bit PCM mono WAV file holding `samples`.
std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize);

}  // namespace AudioWAV

}  // namespace vocalbrook
