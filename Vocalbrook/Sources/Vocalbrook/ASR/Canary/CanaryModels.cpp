#include "CanaryModels.h"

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
    static const AppLogger modelsLogger("CanaryModels");
    return modelsLogger;
}

CanaryLoadError widened(const EngineLoadError& error)
{
    return std::visit([](const auto& inner) -> CanaryLoadError { return inner; }, error);
}

}  // namespace

std::string_view rawValue(CanaryPrecision precision) noexcept
{
    switch (precision) {
    case CanaryPrecision::int4: return "int4";
    case CanaryPrecision::fp16: return "fp16";
    case CanaryPrecision::int8: return "int8";
    }
    return "int8";
}

std::string describe(const CanaryLoadError& error)
{
    return std::visit([](const auto& inner) { return inner.userMessage(); }, error);
}

bool CanaryModels::modelsExist(const fs::path& folder, CanaryPrecision precision)
{
    return ModelCache::incompleteFiles(folder, ModelNames::Canary::requiredModels(precision)).empty();
}

std::expected<CanaryModels, CanaryLoadError> CanaryModels::load(const fs::path& folder, CanaryPrecision precision)
{
    namespace Names = ModelNames::Canary;
    MLModelConfiguration cpu;
    cpu.computeUnits = MLComputeUnits::cpuOnly;
    MLModelConfiguration neural;
    neural.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    const MLModelConfiguration& network = precision == CanaryPrecision::int8 ? cpu : neural;
    const std::string_view encoder = precision == CanaryPrecision::int4   ? Names::encoderInt4
                                     : precision == CanaryPrecision::fp16 ? Names::encoder
                                                                          : Names::encoderInt8;
    const std::string_view decoder = precision == CanaryPrecision::int4   ? Names::decoderInt4
                                     : precision == CanaryPrecision::fp16 ? Names::decoder
                                                                          : Names::decoderInt8;
    CanaryModels models;
    const struct {
        std::string_view name;
        const MLModelConfiguration* configuration;
        std::shared_ptr<MLModel>* target;
    } steps[] = {{Names::preprocessor, &cpu, &models.preprocessor},
                 {encoder, &network, &models.encoder},
                 {decoder, &network, &models.decoder},
                 {Names::projection, &neural, &models.projection}};
    for (const auto& step : steps) {
        auto model = loadCompiledModel(folder, step.name, *step.configuration, "Canary");
        if (!model) return std::unexpected(widened(model.error()));
        *step.target = std::move(*model);
    }
    auto tokenizer = Tokenizer::load(folder / Names::vocabularyFile);
    if (!tokenizer) return std::unexpected(tokenizer.error());
    models.tokenizer = std::make_shared<const Tokenizer>(std::move(*tokenizer));
    logger().info("Loaded Canary (encoder/decoder: " + std::string(rawValue(precision)) + ")");
    return models;
}

std::expected<fs::path, CanaryLoadError> CanaryModels::download(CanaryPrecision precision, bool force,
                                                                ProgressHandler progressHandler,
                                                                std::optional<fs::path> modelsRoot, std::stop_token stopToken)
{
    const fs::path root = modelsRoot ? *modelsRoot : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = root / repo::folderName(Repo::canary1bV2);
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        logger().info("Canary models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading Canary models (" + std::string(rawValue(precision)) + ") from HuggingFace...");
    RepoDownloadOptions options;
    options.variant = std::string(rawValue(precision));
    options.config.timeout = 1800;
    options.config.minStallBytes = 1'048'576;
    options.config.stallWindow = 120;
    options.config.maxConcurrentFiles = 4;
    options.progressHandler = std::move(progressHandler);
    options.stopToken = std::move(stopToken);
    if (auto done = ModelHub::download(Repo::canary1bV2, root, options); !done) return std::unexpected(done.error());
    logger().info("Successfully downloaded Canary models");
    return folder;
}

std::expected<CanaryModels, CanaryLoadError> CanaryModels::downloadAndLoad(CanaryPrecision precision,
                                                                           ProgressHandler progressHandler,
                                                                           std::optional<fs::path> modelsRoot,
                                                                           std::stop_token stopToken)
{
    auto folder = download(precision, false, std::move(progressHandler), std::move(modelsRoot), std::move(stopToken));
    if (!folder) return std::unexpected(folder.error());
    return load(*folder, precision);
}

}  // namespace vocalbrook
