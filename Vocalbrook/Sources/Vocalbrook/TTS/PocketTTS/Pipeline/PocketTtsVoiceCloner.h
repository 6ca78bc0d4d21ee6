#pragma once

#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/TTS/PocketTTS/PocketTtsFailure.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

namespace vocalbrook::PocketTtsVoiceCloner {

inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t frameSize = 1920;
inline constexpr std::int64_t encoderInputSamples = 240000;
inline constexpr std::int64_t maxVoiceFrames = 125;
inline constexpr double minDurationSeconds = 1.0;
inline constexpr double maxDurationSeconds = 10.0;

// Maps a shared encoder's conditioning rows into a pack's space: both 1,024 × 32, row-major.
struct SpeakerProjection {
    std::vector<float> encoderRecoverPinv;
    std::vector<float> targetProj;
};

// One conditioning row of 1,024 values per 80 ms of the recording (at most 10 s).
std::expected<PocketTtsVoiceData, PocketTtsFailure> cloneVoice(const std::filesystem::path& audioFile, const MLModel& encoder,
                                                               const std::optional<SpeakerProjection>& projection);
std::expected<PocketTtsVoiceData, PocketTtsFailure> cloneVoice(const std::vector<float>& samples, const MLModel& encoder,
                                                               const std::optional<SpeakerProjection>& projection);

// Headerless little-endian floats, 4,096 bytes a frame, written through a temporary file and a
// rename; a voice without a prompt is refused.
std::expected<void, PocketTtsFailure> saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
std::expected<PocketTtsVoiceData, PocketTtsFailure> loadVoice(const std::filesystem::path& file);

}  // namespace vocalbrook::PocketTtsVoiceCloner
