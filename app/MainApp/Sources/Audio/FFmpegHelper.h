#pragma once

#include "Audio/AudioMixer.h"
#include "Audio/AudioMixerError.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

// The external ffmpeg tool, the decoder of last resort for media the libraries cannot read.
namespace FFmpegHelper {

// Lower-case extensions that only the external tool decodes.
inline const std::set<std::string> ffmpegOnlyExtensions{"mkv", "webm", "ogg"};

// `FFMPEG_BINARY` when it names an executable file, else the first executable "ffmpeg" in
// "/opt/homebrew/bin", "/usr/local/bin", "~/.local/bin", "/usr/bin".
std::optional<std::filesystem::path> findFFmpeg();

// Decodes any audio or video file into 16 kHz mono through a temporary WAV in `scratchDir`
// (removed afterwards). The tool dies with the application.
[[nodiscard]] std::expected<AudioMixer::LoadedAudio, AudioMixerError> loadAudioWithFFmpeg(
    const std::filesystem::path& url, const std::filesystem::path& scratchDir);

}  // namespace FFmpegHelper
