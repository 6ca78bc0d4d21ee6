#pragma once

#include "Vocalbrook/ASR/Parakeet/ASRError.h"
#include "Vocalbrook/ASR/Shared/EngineLoading.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace vocalbrook {

// The engine's fixed numbers.
namespace SenseVoiceConfig {
inline constexpr int featureDim = 560;
inline constexpr std::array<int, 5> buckets = {128, 256, 512, 1024, 1800};
inline constexpr int numQueryTokens = 4;
inline constexpr int blankId = 0;
inline constexpr std::int32_t defaultLanguage = 0;
inline constexpr std::int32_t defaultTextNorm = 15;
inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;
inline constexpr int maxFrames = 1800;
// One encoder run: 1,800 feature frames of 60 ms.
inline constexpr std::int64_t windowSamples = 1'728'000;

// The first bucket of at least `frames` frames; the largest when none is.
int pickBucket(std::int64_t frames) noexcept;
}  // namespace SenseVoiceConfig

enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

std::string_view rawValue(SenseVoiceEncoderPrecision precision) noexcept;
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRawValue(std::string_view text) noexcept;

using SenseVoiceLoadError = EngineLoadError;

// The loaded preprocessor, encoder and vocabulary.
struct SenseVoiceModels {
    static constexpr std::string_view vocabularyFileName = "vocab.json";

    std::shared_ptr<MLModel> preprocessor;
    std::shared_ptr<MLModel> encoder;
    std::map<int, std::string> vocabulary;

    // The models root folder followed by "sensevoice-small".
    static std::filesystem::path defaultFolder();
    static std::set<std::string> requiredFiles(SenseVoiceEncoderPrecision precision);
    // Every file of the precision's set present and complete (the hub's incomplete-file test).
    static bool modelsExist(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);

    static std::expected<SenseVoiceModels, SenseVoiceLoadError> load(const std::filesystem::path& folder,
                                                                     SenseVoiceEncoderPrecision precision);
    // The engine folder below `modelsRoot` (default: the package's models folder).
    static std::expected<std::filesystem::path, SenseVoiceLoadError>
    download(SenseVoiceEncoderPrecision precision, bool force, ProgressHandler progressHandler = {},
             std::optional<std::filesystem::path> modelsRoot = std::nullopt, std::stop_token stopToken = {});
    // Through the hub's load with recovery: fetches what is missing or incomplete, loads, and on a
    // failed first load clears the folder, fetches again and loads once more.
    static std::expected<SenseVoiceModels, SenseVoiceLoadError>
    downloadAndLoad(SenseVoiceEncoderPrecision precision, ProgressHandler progressHandler = {},
                    std::optional<std::filesystem::path> modelsRoot = std::nullopt, std::stop_token stopToken = {});

    // "vocab.json": an array of pieces (id = position) or an object from signed decimal ids to
    // pieces, read in file order so a later duplicate wins; other keys are skipped.
    static std::expected<std::map<int, std::string>, ASRError> parseVocabulary(std::string_view json);
};

}  // namespace vocalbrook
