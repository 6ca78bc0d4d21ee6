#pragma once

#include "Vocalbrook/ASR/Parakeet/Streaming/Tokenizer.h"
#include "Vocalbrook/ASR/Shared/EngineLoading.h"
#include "Vocalbrook/Shared/Download/ModelVariantTypes.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

namespace vocalbrook {

namespace CanaryConfig {
inline constexpr int sampleRate = 16000;
inline constexpr int maxSamples = 240'000;
inline constexpr double chunkOverlapSeconds = 3.0;
inline constexpr int chunkOverlapSamples = 48'000;
inline constexpr int melDim = 128;
inline constexpr int melFrames = 1501;
inline constexpr int encoderHidden = 1024;
inline constexpr int encoderFrames = 188;
inline constexpr int maxDecoderSteps = 128;
inline constexpr int vocabSize = 16384;
inline constexpr int eosId = 3;
inline constexpr int padId = 2;
inline constexpr int bosId = 4;
inline constexpr std::array<std::int32_t, 10> promptEnTranscribePnc = {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};
}  // namespace CanaryConfig

std::string_view rawValue(CanaryPrecision precision) noexcept;

using CanaryLoadError = std::variant<ASRError, DownloadError, MLModelError, TokenizerError>;
std::string describe(const CanaryLoadError& error);

struct CanaryModels {
    std::shared_ptr<MLModel> preprocessor;
    std::shared_ptr<MLModel> encoder;
    std::shared_ptr<MLModel> decoder;
    std::shared_ptr<MLModel> projection;
    std::shared_ptr<const Tokenizer> tokenizer;

    // Every file of the precision's set present and complete: an interrupted download counts as
    // missing, so it is fetched again rather than loaded.
    static bool modelsExist(const std::filesystem::path& folder, CanaryPrecision precision);
    static std::expected<CanaryModels, CanaryLoadError> load(const std::filesystem::path& folder, CanaryPrecision precision);
    static std::expected<std::filesystem::path, CanaryLoadError>
    download(CanaryPrecision precision, bool force, ProgressHandler progressHandler = {},
             std::optional<std::filesystem::path> modelsRoot = std::nullopt, std::stop_token stopToken = {});
    static std::expected<CanaryModels, CanaryLoadError>
    downloadAndLoad(CanaryPrecision precision, ProgressHandler progressHandler = {},
                    std::optional<std::filesystem::path> modelsRoot = std::nullopt, std::stop_token stopToken = {});
};

}  // namespace vocalbrook
