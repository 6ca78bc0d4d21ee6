#include "SenseVoiceModels.h"

#include "Vocalbrook/ASR/Shared/EngineLoading.h"
#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/ModelCache.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/Download/Repo.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"


namespace vocalbrook {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger()
{
    static const AppLogger modelsLogger("SenseVoiceModels");
    return modelsLogger;
}

std::string_view encoderName(SenseVoiceEncoderPrecision precision) noexcept
{
    switch (precision) {
    case SenseVoiceEncoderPrecision::int8: return ModelNames::SenseVoice::encoderInt8;
    case SenseVoiceEncoderPrecision::fp32: return ModelNames::SenseVoice::encoderFp32;
    case SenseVoiceEncoderPrecision::fp16: break;
    }
    return ModelNames::SenseVoice::encoder;
}

DownloadConfig engineDownloadConfig()
{
    DownloadConfig config;
    config.timeout = 1800;
    config.minStallBytes = 1'048'576;
    config.stallWindow = 120;
    config.maxConcurrentFiles = 4;
    return config;
}

std::expected<std::shared_ptr<MLModel>, SenseVoiceLoadError> loadModel(const fs::path& folder, std::string_view name,
                                                                       const MLModelConfiguration& configuration)
{
    return loadCompiledModel(folder, name, configuration, "SenseVoice");
}

}  // namespace

int SenseVoiceConfig::pickBucket(std::int64_t frames) noexcept
{
    for (const int bucket : buckets) {
        if (frames <= bucket) return bucket;
    }
    return maxFrames;
}

std::string_view rawValue(SenseVoiceEncoderPrecision precision) noexcept
{
    switch (precision) {
    case SenseVoiceEncoderPrecision::fp16: return "fp16";
    case SenseVoiceEncoderPrecision::int8: return "int8";
    case SenseVoiceEncoderPrecision::fp32: return "fp32";
    }
    return "fp16";
}

std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRawValue(std::string_view text) noexcept
{
    if (text == "fp16") return SenseVoiceEncoderPrecision::fp16;
    if (text == "int8") return SenseVoiceEncoderPrecision::int8;
    if (text == "fp32") return SenseVoiceEncoderPrecision::fp32;
    return std::nullopt;
}

fs::path SenseVoiceModels::defaultFolder()
{
    return MLModelConfigurationUtils::defaultModelsDirectory() / repo::folderName(Repo::senseVoiceSmall);
}

std::set<std::string> SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision precision)
{
    return {std::string(ModelNames::SenseVoice::preprocessorFile), std::string(encoderName(precision)) + ".mlmodelc",
            std::string(vocabularyFileName)};
}

bool SenseVoiceModels::modelsExist(const fs::path& folder, SenseVoiceEncoderPrecision precision)
{
    return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

std::expected<std::map<int, std::string>, ASRError> SenseVoiceModels::parseVocabulary(std::string_view text)
{
    return parseIdVocabulary(text);
}

std::expected<SenseVoiceModels, SenseVoiceLoadError> SenseVoiceModels::load(const fs::path& folder,
                                                                            SenseVoiceEncoderPrecision precision)
{
    MLModelConfiguration preprocessorConfiguration;
    preprocessorConfiguration.computeUnits = MLComputeUnits::cpuOnly;
    MLModelConfiguration encoderConfiguration;
    encoderConfiguration.computeUnits
        = precision == SenseVoiceEncoderPrecision::fp32 ? MLComputeUnits::all : MLComputeUnits::cpuAndNeuralEngine;
    SenseVoiceModels models;
    auto preprocessor = loadModel(folder, ModelNames::SenseVoice::preprocessor, preprocessorConfiguration);
    if (!preprocessor) return std::unexpected(preprocessor.error());
    models.preprocessor = std::move(*preprocessor);
    auto encoder = loadModel(folder, encoderName(precision), encoderConfiguration);
    if (!encoder) return std::unexpected(encoder.error());
    models.encoder = std::move(*encoder);

    auto vocabulary = loadIdVocabulary(folder);
    if (!vocabulary) return std::unexpected(vocabulary.error());
    models.vocabulary = std::move(*vocabulary);
    logger().info("Loaded SenseVoice (encoder: " + std::string(rawValue(precision))
                  + ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

std::expected<fs::path, SenseVoiceLoadError> SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                                                        ProgressHandler progressHandler,
                                                                        std::optional<fs::path> modelsRoot,
                                                                        std::stop_token stopToken)
{
    const fs::path root = modelsRoot ? *modelsRoot : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = root / repo::folderName(Repo::senseVoiceSmall);
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        logger().info("SenseVoice models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading SenseVoice models from HuggingFace...");
    RepoDownloadOptions options;
    options.variant = std::string(rawValue(precision));
    options.config = engineDownloadConfig();
    options.progressHandler = std::move(progressHandler);
    options.stopToken = std::move(stopToken);
    if (auto done = ModelHub::download(Repo::senseVoiceSmall, root, options); !done)
        return std::unexpected(done.error());
    logger().info("Successfully downloaded SenseVoice models");
    return folder;
}

std::expected<SenseVoiceModels, SenseVoiceLoadError>
SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision, ProgressHandler progressHandler,
                                  std::optional<fs::path> modelsRoot, std::stop_token stopToken)
{
    const fs::path root = modelsRoot ? *modelsRoot : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = root / repo::folderName(Repo::senseVoiceSmall);
    ModelLoadOptions options;
    options.variant = std::string(rawValue(precision));
    options.config = engineDownloadConfig();
    options.progressHandler = std::move(progressHandler);
    options.stopToken = std::move(stopToken);
    std::optional<SenseVoiceLoadError> stepError;
    auto loaded = ModelHub::loadWithRecovery<SenseVoiceModels>(
        Repo::senseVoiceSmall, root, requiredFiles(precision), options,
        [&]() -> std::expected<SenseVoiceModels, DownloadError> {
            stepError.reset();
            auto models = load(folder, precision);
            if (models) return std::move(*models);
            stepError = models.error();
            if (const auto* hub = std::get_if<DownloadError>(&models.error())) return std::unexpected(*hub);
            return std::unexpected(DownloadError::modelLoadFailed("sensevoice-small", describe(models.error())));
        });
    if (loaded) return std::move(*loaded);
    // The load step's own error when it was the last thing to fail.
    if (stepError && loaded.error().kind == DownloadError::Kind::modelLoadFailed) return std::unexpected(*stepError);
    return std::unexpected(loaded.error());
}

}  // namespace vocalbrook
