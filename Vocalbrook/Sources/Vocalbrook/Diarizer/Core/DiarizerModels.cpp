#include "DiarizerModels.h"

#include <Vocalbrook/ModelNames.h>
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>
#include <Vocalbrook/Shared/Download/Repo.h>
#include <Vocalbrook/Shared/MLModelConfigurationUtils.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace vocalbrook {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

std::string userMessage(const DiarizerModelsError& error)
{
    return std::visit([](const auto& e) { return e.userMessage(); }, error);
}

std::set<std::string> DiarizerModels::requiredModelNames()
{
    return ModelNames::Diarizer::requiredModels();
}

std::filesystem::path DiarizerModels::defaultModelsDirectory()
{
    return MLModelConfigurationUtils::defaultModelsDirectory(repo::folderName(Repo::diarizer));
}

MLModelConfiguration DiarizerModels::defaultConfiguration()
{
    const bool onCI = std::getenv("CI") != nullptr;
    return MLModelConfigurationUtils::defaultConfiguration(onCI ? MLComputeUnits::cpuAndNeuralEngine
                                                                : MLComputeUnits::all);
}

std::expected<DiarizerModels, DiarizerModelsError>
DiarizerModels::download(const std::optional<std::filesystem::path>& repositoryFolder,
                         const std::optional<MLModelConfiguration>& configuration,
                         const ProgressHandler& progressHandler)
{
    const AppLogger logger("DiarizerModels");
    logger.info("Checking for diarizer models...");
    const auto start = Clock::now();
    const std::filesystem::path folder = repositoryFolder.value_or(defaultModelsDirectory());
    const MLModelConfiguration chosen = configuration.value_or(defaultConfiguration());

    const auto names = requiredModelNames();
    const std::vector<std::string> list(names.begin(), names.end());
    ModelLoadOptions options;
    options.config = DownloadConfig::defaults();
    options.progressHandler = progressHandler;
    auto loaded = ModelHub::loadModels(Repo::diarizer, list, folder.parent_path(), chosen.computeUnits, options);
    if (!loaded) return std::unexpected(DiarizerModelsError{std::move(loaded.error())});

    const auto segmentation = loaded->find(std::string(ModelNames::Diarizer::segmentationFile));
    const auto embedding = loaded->find(std::string(ModelNames::Diarizer::embeddingFile));
    if (segmentation == loaded->end() || embedding == loaded->end())
        return std::unexpected(DiarizerModelsError{DiarizerError::of(DiarizerError::Kind::modelDownloadFailed)});
    return DiarizerModels{segmentation->second, embedding->second, secondsSince(start)};
}

std::expected<DiarizerModels, DiarizerModelsError>
DiarizerModels::downloadIfNeeded(const std::optional<std::filesystem::path>& repositoryFolder,
                                 const std::optional<MLModelConfiguration>& configuration,
                                 const ProgressHandler& progressHandler)
{
    return download(repositoryFolder, configuration, progressHandler);
}

std::expected<DiarizerModels, DiarizerModelsError>
DiarizerModels::load(const std::optional<std::filesystem::path>& repositoryFolder,
                     const std::optional<MLModelConfiguration>& configuration, const ProgressHandler& progressHandler)
{
    return download(repositoryFolder.value_or(defaultModelsDirectory()), configuration, progressHandler);
}

std::expected<DiarizerModels, DiarizerModelsError>
DiarizerModels::load(const std::filesystem::path& localSegmentationModel,
                     const std::filesystem::path& localEmbeddingModel,
                     const std::optional<MLModelConfiguration>& configuration)
{
    const AppLogger logger("DiarizerModels");
    logger.info("Loading predownloaded models");
    const MLModelConfiguration chosen = configuration.value_or(defaultConfiguration());
    const auto start = Clock::now();
    auto segmentation = MLModel::load(localSegmentationModel, chosen);
    if (!segmentation) return std::unexpected(DiarizerModelsError{std::move(segmentation.error())});
    auto embedding = MLModel::load(localEmbeddingModel, chosen);
    if (!embedding) return std::unexpected(DiarizerModelsError{std::move(embedding.error())});
    return DiarizerModels{std::move(*segmentation), std::move(*embedding), secondsSince(start)};
}

}  // namespace vocalbrook
