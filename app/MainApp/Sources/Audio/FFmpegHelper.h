#pragma once

#include "Audio/AudioMixer.h"
#include "Audio/AudioMixerError.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The external ffmpeg tool, the decoder of last resort for media the libraries cannot read.
// It is the user's own install, found once per process: installing it while the application
// runs takes effect at the next start.
namespace FFmpegHelper {

// Lower-case extensions that only the external tool decodes.
inline const std::set<std::string> ffmpegOnlyExtensions{"mkv", "webm", "ogg"};

inline constexpr std::chrono::seconds conversionTimeout{300};

// "/opt/homebrew/bin", "/usr/local/bin", <home>/.local/bin, "/usr/bin".
std::vector<std::filesystem::path> searchPaths(const std::filesystem::path& home);

// `FFMPEG_BINARY` when it names an executable file, else the first executable "ffmpeg" in the
// search folders; a variable naming nothing executable is ignored silently.
std::optional<std::filesystem::path> findFFmpeg(const std::map<std::string, std::string>& environment,
                                                const std::vector<std::filesystem::path>& folders);
// The process's answer: discovered on first use from its environment, then fixed.
const std::optional<std::filesystem::path>& ffmpegPath();

// The MIME types (shared-mime-info) of "mkv", "webm" and "ogg"; an unknown one is left out.
std::vector<std::string> ffmpegOnlyTypes();

// -i <input> -vn -ac 1 -ar <rate> -f wav <output> -y -loglevel error
std::vector<std::string> buildConversionArguments(const std::filesystem::path& input,
                                                  const std::filesystem::path& output, int sampleRate);

// Decodes any local media file (never a playlist) into 16 kHz mono through "ffmpeg_<UUID>.wav"
// in the private `scratchDir`, removed on every way out. The tool dies with the application and
// is terminated after `timeout` counted on CLOCK_BOOTTIME, so time asleep counts.
[[nodiscard]] std::expected<AudioMixer::LoadedAudio, AudioMixerError> loadAudioWithFFmpeg(
    const std::filesystem::path& url, const std::filesystem::path& scratchDir,
    std::chrono::milliseconds timeout = conversionTimeout);
// The same with a given executable.
[[nodiscard]] std::expected<AudioMixer::LoadedAudio, AudioMixerError> convertWith(
    const std::filesystem::path& tool, const std::filesystem::path& url, const std::filesystem::path& scratchDir,
    std::chrono::milliseconds timeout = conversionTimeout);

}  // namespace FFmpegHelper
