#include "ParaformerModels.h"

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
    static const AppLogger modelsLogger("ParaformerModels");
    return modelsLogger;
}

namespace Names = ModelNames::ParaformerZh;

DownloadConfig engineDownloadConfig()
{
    DownloadConfig config;
    config.timeout = 1800;
    config.minStallBytes = 1'048'576;
    config.stallWindow = 120;
    config.maxConcurrentFiles = 4;
    return config;
}

std::expected<std::shared_ptr<MLModel>, ParaformerLoadError> loadModel(const fs::path& folder, std::string_view name,
                                                                       const MLModelConfiguration& configuration)
{
    return loadCompiledModel(folder, name, configuration, "Paraformer");
}

}  // namespace

int ParaformerConfig::pickEncoderBucket(std::int64_t frames) noexcept
{
    for (const int bucket : encoderBuckets) {
        if (frames <= bucket) return bucket;
    }
    return encoderBuckets.back();
}

std::string_view rawValue(ParaformerPrecision precision) noexcept
{
    return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view text) noexcept
{
    if (text == "fp16") return ParaformerPrecision::fp16;
    if (text == "int8") return ParaformerPrecision::int8;
    return std::nullopt;
}

std::set<std::string> ParaformerModels::requiredFiles(ParaformerPrecision precision)
{
    const bool int8 = precision == ParaformerPrecision::int8;
    return {std::string(Names::preprocessorFile), std::string(int8 ? Names::encoderInt8File : Names::encoderFile),
            std::string(Names::cifAlphasFile), std::string(int8 ? Names::decoderInt8File : Names::decoderFile),
            std::string(vocabularyFileName)};
}

bool ParaformerModels::modelsExist(const fs::path& folder, ParaformerPrecision precision)
{
    return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

std::expected<ParaformerModels, ParaformerLoadError> ParaformerModels::load(const fs::path& folder,
                                                                            ParaformerPrecision precision)
{
    MLModelConfiguration cpu;
    cpu.computeUnits = MLComputeUnits::cpuOnly;
    MLModelConfiguration neural;
    neural.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    const bool int8 = precision == ParaformerPrecision::int8;
    ParaformerModels models;
    const struct {
        std::string_view name;
        const MLModelConfiguration* configuration;
        std::shared_ptr<MLModel>* target;
    } steps[] = {{Names::preprocessor, &cpu, &models.preprocessor},
                 {int8 ? Names::encoderInt8 : Names::encoder, &neural, &models.encoder},
                 {Names::cifAlphas, &neural, &models.cifAlphas},
                 {int8 ? Names::decoderInt8 : Names::decoder, &neural, &models.decoder}};
    for (const auto& step : steps) {
        auto model = loadModel(folder, step.name, *step.configuration);
        if (!model) return std::unexpected(model.error());
        *step.target = std::move(*model);
    }
    auto vocabulary = loadIdVocabulary(folder);
    if (!vocabulary) return std::unexpected(vocabulary.error());
    models.vocabulary = std::move(*vocabulary);
    logger().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision))
                  + ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

std::expected<fs::path, ParaformerLoadError> ParaformerModels::download(ParaformerPrecision precision, bool force,
                                                                        ProgressHandler progressHandler,
                                                                        std::optional<fs::path> modelsRoot,
                                                                        std::stop_token stopToken)
{
    const fs::path root = modelsRoot ? *modelsRoot : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = root / repo::folderName(Repo::paraformerLargeZh);
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        logger().info("Paraformer models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading Paraformer models from HuggingFace...");
    RepoDownloadOptions options;
    options.config = engineDownloadConfig();
    options.progressHandler = std::move(progressHandler);
    options.stopToken = std::move(stopToken);
    if (auto done = ModelHub::download(Repo::paraformerLargeZh, root, options); !done) return std::unexpected(done.error());
    logger().info("Successfully downloaded Paraformer models");
    return folder;
}

std::expected<ParaformerModels, ParaformerLoadError>
ParaformerModels::downloadAndLoad(ParaformerPrecision precision, ProgressHandler progressHandler,
                                  std::optional<fs::path> modelsRoot, std::stop_token stopToken)
{
    const fs::path root = modelsRoot ? *modelsRoot : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = root / repo::folderName(Repo::paraformerLargeZh);
    ModelLoadOptions options;
    options.config = engineDownloadConfig();
    options.progressHandler = std::move(progressHandler);
    options.stopToken = std::move(stopToken);
    std::optional<ParaformerLoadError> stepError;
    auto loaded = ModelHub::loadWithRecovery<ParaformerModels>(
        Repo::paraformerLargeZh, root, requiredFiles(precision), options,
        [&]() -> std::expected<ParaformerModels, DownloadError> {
            stepError.reset();
            auto models = load(folder, precision);
            if (models) return std::move(*models);
            stepError = models.error();
            if (const auto* hub = std::get_if<DownloadError>(&models.error())) return std::unexpected(*hub);
            return std::unexpected(DownloadError::modelLoadFailed("paraformer-large-zh", describe(models.error())));
        });
    if (loaded) return std::move(*loaded);
    if (stepError && loaded.error().kind == DownloadError::Kind::modelLoadFailed) return std::unexpected(*stepError);
    return std::unexpected(loaded.error());
}

}  // namespace vocalbrook
