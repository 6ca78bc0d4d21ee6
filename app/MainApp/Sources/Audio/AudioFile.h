#pragma once

#include "Audio/AudioMixerError.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct SF_INFO;
struct sf_private_tag;

// Writes a mono 16-bit PCM WAV file block by block: the plain 44-byte header ("RIFF", "fmt ",
// "data") whose two sizes stay 0 until finish(), so a file a crash left open is recognised and
// repaired. Samples are limited to ±1.0 and rounded to 16 bits (full scale 32768, so what is read
// back from a WAV is written again unchanged). The file is owner-only.
class WavFileWriter {
public:
    static constexpr std::size_t headerSize = 44;
    static constexpr std::uint64_t maxDataBytes = 4'294'967'295ULL;

    // Creates or replaces the file at `path`.
    [[nodiscard]] static std::expected<WavFileWriter, AudioMixerError> create(const std::filesystem::path& path,
                                                                             int sampleRate);

    WavFileWriter(WavFileWriter&& other) noexcept;
    WavFileWriter& operator=(WavFileWriter&& other) noexcept;
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;
    ~WavFileWriter();  // closes without finishing: the header keeps its zero sizes

    // `stored`, when as long as `samples` (it may be the same memory), receives the samples as
    // they will read back from the file.
    [[nodiscard]] std::expected<void, AudioMixerError> append(std::span<const float> samples,
                                                              std::span<float> stored = {});
    // A working copy that goes away after use need not wait for the disk.
    enum class Durability { synced, unsynced };
    // Writes both sizes, forces the file to disk (unless asked not to), makes it owner-only and closes it.
    [[nodiscard]] std::expected<void, AudioMixerError> finish(Durability durability = Durability::synced);

    std::uint64_t framesWritten() const noexcept { return m_dataBytes / 2; }
    const std::filesystem::path& path() const noexcept { return m_path; }

private:
    WavFileWriter(int fd, std::filesystem::path path, int sampleRate) noexcept
        : m_fd(fd), m_path(std::move(path)), m_sampleRate(sampleRate)
    {
    }
    std::expected<void, AudioMixerError> writeAt(std::uint64_t offset, const unsigned char* bytes, std::size_t count);

    int m_fd = -1;
    std::filesystem::path m_path;
    int m_sampleRate = 16000;
    std::uint64_t m_dataBytes = 0;
    std::vector<unsigned char> m_scratch;
};

// Any audio file libsndfile reads (WAV with any chunk layout, FLAC, AIFF, ...), read as 32-bit
// float and downmixed to mono by plain channel average; no resampling.
class AudioFileReader {
public:
    [[nodiscard]] static std::expected<AudioFileReader, AudioMixerError> open(const std::filesystem::path& path);

    AudioFileReader(AudioFileReader&&) noexcept;
    AudioFileReader& operator=(AudioFileReader&&) noexcept;
    ~AudioFileReader();

    int sampleRate() const noexcept { return m_sampleRate; }
    int channels() const noexcept { return m_channels; }
    // As the header states it; reading may end sooner.
    std::int64_t frames() const noexcept { return m_frames; }
    const std::filesystem::path& path() const noexcept { return m_path; }

    // The next frames, up to `into.size()`, as mono samples; 0 at the end of the file.
    [[nodiscard]] std::expected<std::size_t, AudioMixerError> readMono(std::span<float> into);
    // From the current position to the end.
    [[nodiscard]] std::expected<std::vector<float>, AudioMixerError> readAllMono();

private:
    struct Closer {
        void operator()(sf_private_tag* file) const noexcept;
    };
    AudioFileReader(std::unique_ptr<sf_private_tag, Closer> file, std::filesystem::path path, int sampleRate,
                    int channels, std::int64_t frames, std::uint64_t fileBytes) noexcept;

    std::unique_ptr<sf_private_tag, Closer> m_file;
    std::filesystem::path m_path;
    int m_sampleRate = 0;
    int m_channels = 0;
    std::int64_t m_frames = 0;
    std::uint64_t m_fileBytes = 0;
    std::vector<float> m_interleaved;
};

// Readable as audio: opens, holds at least one frame, and states a sample rate above 0.
bool isReadableAudioFile(const std::filesystem::path& path);

// Bytes of a file that has no plain path (a sealed recording read through its reader): at most
// `count` bytes from `offset`, fewer only at the end; none when they cannot be read.
using AudioByteSource = std::function<std::optional<std::vector<std::uint8_t>>(std::uint64_t offset, std::size_t count)>;

// libsndfile's half of isReadableAudioFile over `size` bytes from `read`: its verdict when it
// knows the format, none when it does not and the FFmpeg libraries would have to decide.
std::optional<bool> sndfileReadableVerdict(std::uint64_t size, const AudioByteSource& read);
