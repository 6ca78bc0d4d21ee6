#include "FsmnVadModels.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/ModelAssembly.h"
#include "Vocalbrook/Shared/Download/ModelCache.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/Download/PublicModelSets.h"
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
    const fs::path compiled = folder / (std::string(name) + ".mlmodelc");
    const fs::path package = folder / (std::string(name) + ".mlpackage");
    std::error_code error;
    if (fs::exists(compiled, error)) {
        auto model = MLModel::load(compiled, configuration);
        if (!model) return std::unexpected(ASRError::modelFailed(model.error().userMessage()));
        return *model;
    }
    if (!fs::exists(package, error)) {
        return std::unexpected(ASRError::processingFailed("FSMN-VAD model not found: " + std::string(name)));
    }
    auto made = MLModel::compileModel(package);
    if (!made) return std::unexpected(ASRError::modelFailed(made.error().userMessage()));
    auto model = MLModel::load(*made, configuration);
    // Compiled for this load only, as it would be compiled again next time.
    fs::remove_all(made->parent_path(), error);
    if (!model) return std::unexpected(ASRError::modelFailed(model.error().userMessage()));
    return *model;
}

}  // namespace

fs::path FsmnVadModels::modelsRootDirectory()
{
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

bool FsmnVadModels::modelsExist(const fs::path& folder)
{
    if (!ModelCache::incompleteFiles(folder, requiredFiles()).empty()) return false;
    // A downloaded set is held to the digests recorded when its files arrived.
    std::error_code error;
    const auto set = publicModelSet(Repo::fsmnVad);
    if (!set || !fs::exists(folder / ModelAssembly::sourcesFolderName, error)) return true;
    const auto digests = ModelAssembly::verifyDigests(folder, *set);
    return digests && ModelAssembly::isAssembled(folder, *set, *digests);
}

std::expected<fs::path, ASRError> FsmnVadModels::download(bool force, ProgressHandler progressHandler,
                                                           const std::optional<fs::path>& modelsRoot,
                                                           std::stop_token stopToken)
{
    const fs::path root = modelsRoot.value_or(modelsRootDirectory());
    const fs::path folder = root / std::string(repo::folderName(Repo::fsmnVad));
    std::error_code error;
    if (force) {
        fs::remove_all(folder, error);
    } else if (modelsExist(folder)) {
        logger().info("FSMN-VAD models already present at: " + folder.string());
        return folder;
    } else if (fs::exists(folder / ModelAssembly::sourcesFolderName, error)) {
        // Files that no longer match what was downloaded, or folders not built from them, are
        // fetched again, not trusted.
        ModelCache::purgeCorruptedCache(folder);
    }
    logger().info("Downloading FSMN-VAD models from HuggingFace...");
    auto downloaded = ModelHub::download(Repo::fsmnVad, root,
                                         RepoDownloadOptions{.variant = std::nullopt,
                                                             .additionalModelNames = {},
                                                             .config = DownloadConfig::defaults(),
                                                             .progressHandler = std::move(progressHandler),
                                                             .configuration = std::nullopt,
                                                             .stopToken = stopToken});
    if (!downloaded) return std::unexpected(fromHub(downloaded.error()));
    return folder;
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
