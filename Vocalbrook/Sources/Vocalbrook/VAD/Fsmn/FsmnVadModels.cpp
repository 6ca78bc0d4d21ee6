#include "FsmnVadModels.h"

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
    static const AppLogger instance("FsmnVadModels");
    return instance;
}

ASRError fromHub(const DownloadError& error)
{
    if (error.kind == DownloadError::Kind::cancelled) return ASRError::cancelled();
    return ASRError::modelFailed(error.userMessage());
}

std::set<std::string> requiredFiles()
{
    return {std::string(ModelNames::FsmnVad::preprocessorFile), std::string(ModelNames::FsmnVad::scorerFile)};
}

std::expected<std::shared_ptr<MLModel>, ASRError> loadModel(std::string_view name, const fs::path& folder,
                                                            const MLModelConfiguration& configuration)
{
    auto model = loadCompiledModel(folder, name, configuration, "FSMN-VAD");
    if (!model) {
        if (const auto* own = std::get_if<ASRError>(&model.error())) return std::unexpected(*own);
        return std::unexpected(ASRError::modelFailed(describe(model.error())));
    }
    return *model;
}

}  // namespace

fs::path FsmnVadModels::modelsRootDirectory()
{
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

bool FsmnVadModels::modelsExist(const fs::path& folder)
{
    return PublicSetFolder::present(folder, Repo::fsmnVad, requiredFiles());
}

std::expected<fs::path, ASRError> FsmnVadModels::download(bool force, ProgressHandler progressHandler,
                                                           const std::optional<fs::path>& modelsRoot,
                                                           std::stop_token stopToken)
{
    auto folder = PublicSetFolder::ensure(Repo::fsmnVad, modelsRoot.value_or(modelsRootDirectory()), requiredFiles(), force,
                                          std::move(progressHandler), stopToken, logger(), "FSMN-VAD");
    if (!folder) return std::unexpected(fromHub(folder.error()));
    return *folder;
}

std::expected<FsmnVadModels, ASRError> FsmnVadModels::load(const fs::path& folder)
{
    auto preprocessor = loadModel(ModelNames::FsmnVad::preprocessor, folder,
                                  MLModelConfiguration{.computeUnits = MLComputeUnits::cpuOnly});
    if (!preprocessor) return std::unexpected(preprocessor.error());
    auto scorer = loadModel(ModelNames::FsmnVad::scorer, folder,
                           MLModelConfiguration{.computeUnits = MLComputeUnits::cpuAndNeuralEngine});
    if (!scorer) return std::unexpected(scorer.error());
    logger().info("Loaded FSMN-VAD models");
    return FsmnVadModels{std::move(*preprocessor), std::move(*scorer)};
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
