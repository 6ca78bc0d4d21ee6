#pragma once

#include "AudioFormat.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace vocalbrook {

// Why an audio file could not be opened or read; the decoder's own words are in `detail`.
struct AudioFileError {
    enum class Kind {
        openFailed,  // not a file, or no container the decoder knows
        noAudioStream,  // a media file without audio (a silent video)
        decoderUnavailable,  // an audio codec this build cannot decode
        readFailed,  // damaged or cut-off audio data
    };

    Kind kind = Kind::openFailed;
    std::string detail;

    std::string userMessage() const;
    friend bool operator==(const AudioFileError&, const AudioFileError&) = default;
};

std::string_view toString(AudioFileError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, AudioFileError::Kind kind);

// Reads the audio of any container and codec FFmpeg decodes (WAV, FLAC, MP3, M4A/AAC, Ogg, the
// audio track of a video) as non-interleaved Float32 frames at the file's own rate and channel
// count, in pieces. It stands in for the platform's audio file reader. Move-only; one thread at a time.
class AudioFileReader {
public:
    static std::expected<AudioFileReader, AudioFileError> open(const std::filesystem::path& path);

    AudioFileReader(AudioFileReader&&) noexcept;
    AudioFileReader& operator=(AudioFileReader&&) noexcept;
    ~AudioFileReader();

    // Float32, not interleaved, at the file's rate and channel count.
    const AudioFormat& processingFormat() const noexcept;

    // The frame count the container announces (0 when it announces none); reading may end
    // earlier (a cut-off file) or later (an estimate from a compressed stream's duration).
    std::int64_t length() const noexcept;

    // Frames handed out so far.
    std::int64_t framePosition() const noexcept;

    // Reads up to `frames` frames (at most the buffer's capacity) into the front of `buffer`,
    // whose format must be the processing format, and sets its frame length. Zero frames at the
    // end of the audio. A damaged stream fails with readFailed once the frames decoded before the
    // damage have been handed out.
    std::expected<std::uint32_t, AudioFileError> read(AudioPCMBuffer& buffer, std::uint32_t frames);

private:
    struct Impl;
    explicit AudioFileReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vocalbrook
