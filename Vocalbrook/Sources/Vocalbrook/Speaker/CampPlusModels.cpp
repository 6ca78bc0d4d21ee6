#include "CampPlusModels.h"

#include "Vocalbrook/ASR/Shared/EngineLoading.h"
#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"

namespace fs = std::filesystem;

namespace vocalbrook {

namespace {

const AppLogger& logger()
{
    static const AppLogger instance("CampPlusModels");
    return instance;
}

PublicModelPair modelSet()
{
    namespace Names = ModelNames::CampPlus;
    return {Repo::campPlus, "CAM++", {Names::preprocessor, Names::preprocessorFile, MLComputeUnits::cpuOnly},
            {Names::model, Names::modelFile, MLComputeUnits::cpuAndGPU}, logger()};
}

}  // namespace

fs::path CampPlusModels::modelsRootDirectory()
{
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

bool CampPlusModels::modelsExist(const fs::path& folder)
{
    return modelSet().present(folder);
}

std::expected<fs::path, ASRError> CampPlusModels::download(bool force, ProgressHandler progressHandler,
                                                           const std::optional<fs::path>& modelsRoot,
                                                           std::stop_token stopToken)
{
    return modelSet().download(force, std::move(progressHandler), modelsRoot, stopToken);
}

std::expected<CampPlusModels, ASRError> CampPlusModels::load(const fs::path& folder)
{
    auto models = modelSet().load(folder);
    if (!models) return std::unexpected(models.error());
    logger().info("Loaded CAM++ speaker-embedding models");
    return CampPlusModels{std::move(models->first), std::move(models->second)};
}

std::expected<CampPlusModels, ASRError> CampPlusModels::downloadAndLoad(ProgressHandler progressHandler,
                                                                        const std::optional<fs::path>& modelsRoot,
                                                                        std::stop_token stopToken)
{
    auto folder = download(false, std::move(progressHandler), modelsRoot, stopToken);
    if (!folder) return std::unexpected(folder.error());
    return load(*folder);
}

}  // namespace vocalbrook
