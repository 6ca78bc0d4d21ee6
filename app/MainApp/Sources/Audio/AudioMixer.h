#pragma once

#include "Audio/AudioFile.h"
#include "Audio/AudioMixerError.h"

#include <expected>
#include <filesystem>
#include <span>
#include <vector>

// Audio-file operations on mono 32-bit float tracks (full scale ±1.0) at whole-hertz rates: WAV
// writing and reading, the two-track mix aligned by the microphone delay, resampling, loading any
// media file, and levels. Keeps no state; any thread may call it. A positive microphone delay
// moves the microphone track later against the app track, a negative one the app track.
namespace AudioMixer {

using Track = std::vector<float>;

struct LoadedAudio {
    Track samples;
    int sampleRate = 0;
    friend bool operator==(const LoadedAudio&, const LoadedAudio&) = default;
};

inline constexpr double maxMicDelaySeconds = 30.0;

// A mono 16-bit PCM WAV at `sampleRate`, owner-only.
[[nodiscard]] std::expected<void, AudioMixerError> saveWAV(std::span<const float> samples, int sampleRate,
                                                           const std::filesystem::path& url);
// Everything from the reader's position to the end, mono; the file's own rate.
[[nodiscard]] std::expected<Track, AudioMixerError> readSamplesFromAudioFile(AudioFileReader& file);

// Mixes the app and microphone files (both taken to be at `sampleRate`) into `outputPath` after
// shifting the later track by the clamped delay. Streams both files through in blocks, so the
// memory used does not grow with the recording's length.
[[nodiscard]] std::expected<void, AudioMixerError> mix(const std::filesystem::path& appAudioPath,
                                                       const std::filesystem::path& micAudioPath,
                                                       const std::filesystem::path& outputPath, double micDelay,
                                                       int sampleRate);

// Where each track starts in the mix, in samples: one of the two is always 0. A track is shifted
// whenever the delay is at least one sample, however short the track.
struct Alignment {
    std::uint64_t appOffset = 0;
    std::uint64_t micOffset = 0;
    friend bool operator==(const Alignment&, const Alignment&) = default;
};
Alignment alignment(double clampedMicDelay, int sampleRate);

double clampMicDelay(double delay);
// Average where both tracks have samples; past the shorter one the longer one unchanged.
Track mixTracks(std::span<const float> a, std::span<const float> b);
// Band-limited; falls back to linear interpolation. Equal rates or an empty track: unchanged.
Track resample(std::span<const float> track, int from, int to);
Track resampleLinear(std::span<const float> track, int from, int to);

// The platform-free decoders in turn: libsndfile, then the FFmpeg libraries, then the external
// ffmpeg tool (straight to the tool for "mkv", "webm" and "ogg"). `scratchDir` is the private
// work folder for the tool's temporary WAV.
[[nodiscard]] std::expected<LoadedAudio, AudioMixerError> loadAudioAsFloat32(const std::filesystem::path& url,
                                                                             const std::filesystem::path& scratchDir);
// The first audio stream of any media file through the FFmpeg libraries, at 16 kHz mono.
[[nodiscard]] std::expected<LoadedAudio, AudioMixerError> loadAudioFromAVAsset(const std::filesystem::path& url);
// Opens (local files only, no playlists), finds an audio stream and decodes one frame with
// samples at a positive rate.
bool isReadableWithMediaLibraries(const std::filesystem::path& url);
// An HLS, DASH or concat playlist: refused by every decoder, the external tool included.
bool isPlaylist(const std::filesystem::path& url);
// Copies a file already at `targetRate` byte for byte; otherwise loads, resamples and writes a WAV.
[[nodiscard]] std::expected<void, AudioMixerError> resampleFile(const std::filesystem::path& from,
                                                                const std::filesystem::path& to, int targetRate,
                                                                const std::filesystem::path& scratchDir);
// dBFS of the RMS; −infinity for an empty track, −200 for silence.
float rmsDecibels(std::span<const float> samples);

}  // namespace AudioMixer
