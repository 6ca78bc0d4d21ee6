#include "FsmnVadModels.h"

#include "Vocalbrook/ASR/Shared/EngineLoading.h"
#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"

namespace fs = std::filesystem;

namespace vocalbrook {

namespace {

const AppLogger& logger()
{
    static const AppLogger instance("FsmnVadModels");
    return instance;
}

PublicModelPair modelSet()
{
    namespace Names = ModelNames::FsmnVad;
    return {Repo::fsmnVad, "FSMN-VAD", {Names::preprocessor, Names::preprocessorFile, MLComputeUnits::cpuOnly},
            {Names::scorer, Names::scorerFile, MLComputeUnits::cpuAndNeuralEngine}, logger()};
}

}  // namespace

fs::path FsmnVadModels::modelsRootDirectory()
{
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

bool FsmnVadModels::modelsExist(const fs::path& folder)
{
    return modelSet().present(folder);
}

std::expected<fs::path, ASRError> FsmnVadModels::download(bool force, ProgressHandler progressHandler,
                                                           const std::optional<fs::path>& modelsRoot,
                                                           std::stop_token stopToken)
{
    return modelSet().download(force, std::move(progressHandler), modelsRoot, stopToken);
}

std::expected<FsmnVadModels, ASRError> FsmnVadModels::load(const fs::path& folder)
{
    auto models = modelSet().load(folder);
    if (!models) return std::unexpected(models.error());
    logger().info("Loaded FSMN-VAD models");
    return FsmnVadModels{std::move(models->first), std::move(models->second)};
}

std::expected<FsmnVadModels, ASRError> FsmnVadModels::downloadAndLoad(ProgressHandler progressHandler,
                                                                        const std::optional<fs::path>& modelsRoot,
                                                                        std::stop_token stopToken)
{
    auto folder = download(false, std::move(progressHandler), modelsRoot, stopToken);
    if (!folder) return std::unexpected(folder.error());
    return load(*folder);
}

}  // namespace vocalbrook
