#include "CampPlusModels.h"

#include "Vocalbrook/ASR/Shared/EngineLoading.h"
#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/PublicSetFolder.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"

namespace fs = std::filesystem;

namespace vocalbrook {

namespace {

const AppLogger& logger()
{
    static const AppLogger instance("CampPlusModels");
    return instance;
}

ASRError fromHub(const DownloadError& error)
{
    if (error.kind == DownloadError::Kind::cancelled) return ASRError::cancelled();
    return ASRError::modelFailed(error.userMessage());
}

std::set<std::string> requiredFiles()
{
    return {std::string(ModelNames::CampPlus::preprocessorFile), std::string(ModelNames::CampPlus::modelFile)};
}

std::expected<std::shared_ptr<MLModel>, ASRError> loadModel(std::string_view name, const fs::path& folder,
                                                            const MLModelConfiguration& configuration)
{
    auto model = loadCompiledModel(folder, name, configuration, "CAM++");
    if (!model) {
        if (const auto* own = std::get_if<ASRError>(&model.error())) return std::unexpected(*own);
        return std::unexpected(ASRError::modelFailed(describe(model.error())));
    }
    return *model;
}

}  // namespace

fs::path CampPlusModels::modelsRootDirectory()
{
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

bool CampPlusModels::modelsExist(const fs::path& folder)
{
    return PublicSetFolder::present(folder, Repo::campPlus, requiredFiles());
}

std::expected<fs::path, ASRError> CampPlusModels::download(bool force, ProgressHandler progressHandler,
                                                           const std::optional<fs::path>& modelsRoot,
                                                           std::stop_token stopToken)
{
    auto folder = PublicSetFolder::ensure(Repo::campPlus, modelsRoot.value_or(modelsRootDirectory()), requiredFiles(), force,
                                          std::move(progressHandler), stopToken, logger(), "CAM++");
    if (!folder) return std::unexpected(fromHub(folder.error()));
    return *folder;
}

std::expected<CampPlusModels, ASRError> CampPlusModels::load(const fs::path& folder)
{
    auto preprocessor = loadModel(ModelNames::CampPlus::preprocessor, folder,
                                  MLModelConfiguration{.computeUnits = MLComputeUnits::cpuOnly});
    if (!preprocessor) return std::unexpected(preprocessor.error());
    auto model = loadModel(ModelNames::CampPlus::model, folder,
                           MLModelConfiguration{.computeUnits = MLComputeUnits::cpuAndGPU});
    if (!model) return std::unexpected(model.error());
    logger().info("Loaded CAM++ speaker-embedding models");
    return CampPlusModels{std::move(*preprocessor), std::move(*model)};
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
