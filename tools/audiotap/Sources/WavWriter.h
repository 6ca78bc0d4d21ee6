#pragma once

#include "AudioTapError.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

namespace audiotap {

// Writes a RIFF WAVE file of 16-bit signed little-endian PCM, mono, from float samples. The header
// is the plain 44-byte form (RIFF, "fmt ", "data"); its two sizes stay 0 until `close()`, which is
// how a file left open by a crash is recognised and repaired. The file is created owner-only.
class WavWriter {
public:
    static constexpr std::size_t headerSize = 44;

    // Fails when the path exists: a recording is never overwritten.
    static std::expected<WavWriter, AudioTapError> create(const std::filesystem::path& path, uint32_t sampleRate = 16000);

    WavWriter(WavWriter&& other) noexcept;
    WavWriter& operator=(WavWriter&& other) noexcept;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter();  // close(), errors ignored

    // Samples are clamped to [−1, 1] and rounded to 16 bits. On an error, whatever part of the
    // buffer reached the file stays there and counts.
    std::expected<void, AudioTapError> write(std::span<const float> samples);
    std::expected<void, AudioTapError> writeSilence(int64_t frames);
    // Writes the sizes into the header and closes the file; later calls do nothing.
    std::expected<void, AudioTapError> close();

    int64_t framesWritten() const noexcept { return static_cast<int64_t>(m_dataBytes / 2); }
    bool isOpen() const noexcept { return m_fd >= 0; }

    // The header of a finished file with `dataBytes` bytes of samples, or of an unfinished one.
    static std::array<unsigned char, headerSize> header(uint32_t sampleRate, std::optional<uint32_t> dataBytes);

private:
    WavWriter(int fd, uint32_t sampleRate) noexcept : m_fd(fd), m_sampleRate(sampleRate) {}
    std::expected<void, AudioTapError> writeBytes(const unsigned char* bytes, std::size_t count);

    int m_fd = -1;
    uint32_t m_sampleRate = 16000;
    uint64_t m_dataBytes = 0;
};

}  // namespace audiotap
