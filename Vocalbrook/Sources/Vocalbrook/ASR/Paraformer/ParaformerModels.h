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

namespace ParaformerConfig {
inline constexpr int featureDim = 560;
inline constexpr int encoderDim = 512;
inline constexpr std::array<int, 5> encoderBuckets = {128, 256, 512, 1024, 1800};
inline constexpr int decoderEncFrames = 512;
inline constexpr int decoderMaxTokens = 128;
inline constexpr int blankId = 0;
inline constexpr int sosId = 1;
inline constexpr int eosId = 2;
inline constexpr float cifThreshold = 1.0f;
inline constexpr float cifTailThreshold = 0.45f;
inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;
// One recognition window: 512 feature frames of 60 ms.
inline constexpr std::int64_t windowSamples = 491'520;

int pickEncoderBucket(std::int64_t frames) noexcept;
}  // namespace ParaformerConfig

enum class ParaformerPrecision { fp16, int8 };

std::string_view rawValue(ParaformerPrecision precision) noexcept;
std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view text) noexcept;

using ParaformerLoadError = EngineLoadError;

struct ParaformerModels {
    static constexpr std::string_view vocabularyFileName = "vocab.json";

    std::shared_ptr<MLModel> preprocessor;
    std::shared_ptr<MLModel> encoder;
    std::shared_ptr<MLModel> cifAlphas;
    std::shared_ptr<MLModel> decoder;
    std::map<int, std::string> vocabulary;

    static std::set<std::string> requiredFiles(ParaformerPrecision precision);
    static bool modelsExist(const std::filesystem::path& folder, ParaformerPrecision precision);
    static std::expected<ParaformerModels, ParaformerLoadError> load(const std::filesystem::path& folder,
                                                                     ParaformerPrecision precision);
    // The engine folder below `modelsRoot` (default: the package's models folder).
    static std::expected<std::filesystem::path, ParaformerLoadError>
    download(ParaformerPrecision precision, bool force, ProgressHandler progressHandler = {},
             std::optional<std::filesystem::path> modelsRoot = std::nullopt, std::stop_token stopToken = {});
    static std::expected<ParaformerModels, ParaformerLoadError>
    downloadAndLoad(ParaformerPrecision precision, ProgressHandler progressHandler = {},
                    std::optional<std::filesystem::path> modelsRoot = std::nullopt, std::stop_token stopToken = {});
};

}  // namespace vocalbrook
