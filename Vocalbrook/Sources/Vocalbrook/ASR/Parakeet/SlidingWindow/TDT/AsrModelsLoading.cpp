#include "AsrModels.h"

#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/FileOperations.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"

#include <system_error>

namespace vocalbrook {

namespace fs = std::filesystem;

namespace {

const AppLogger& asrModelsLoadingLogger()
{
    static const AppLogger instance("AsrModels");
    return instance;
}

constexpr std::string_view kAsrModelsLoadingPreprocessor = "Preprocessor.mlmodelc";

struct ModelSpec {
    std::string fileName;
    MLComputeUnits computeUnits = MLComputeUnits::cpuAndNeuralEngine;
};

DownloadConfig hubConfig()
{
    DownloadConfig config;
    config.timeout = 1800;
    config.minStallBytes = 1048576;
    config.stallWindow = 120;
    config.maxConcurrentFiles = 4;
    return config;
}

fs::path modelsRoot(const fs::path& folder)
{
    fs::path trimmed = folder;
    if (!trimmed.empty() && !trimmed.has_filename()) trimmed = trimmed.parent_path();
    return trimmed.parent_path();
}

// One model through the hub, with the hub's recovery.
std::expected<ModelHub::LoadedModels, AsrModelsError> hubStep(Repo repo, const ModelSpec& spec, const fs::path& root,
                                                              std::optional<std::string> variant,
                                                              const AsrModelsProgressHandler& progressHandler,
                                                              const std::stop_token& stopToken)
{
    ModelLoadOptions options{.variant = std::move(variant),
                             .config = hubConfig(),
                             .progressHandler = progressHandler,
                             .stopToken = stopToken};
    auto loaded = ModelHub::loadModels(repo, {spec.fileName}, root, spec.computeUnits, options);
    if (!loaded) return std::unexpected(AsrModelsError::hubFailed(loaded.error()));
    return std::move(*loaded);
}

// The vocabulary is not a model, so the hub's model download may leave it out.
std::expected<void, AsrModelsError> ensureVocabularyDownloaded(AsrModelVersion version,
                                                               ParakeetEncoderPrecision encoderPrecision,
                                                               const fs::path& targetDir, const std::stop_token& stopToken)
{
    const std::string file = AsrModels::getModelFileNames(version, encoderPrecision).vocabulary;
    const fs::path path = AsrModels::repositoryFolder(targetDir, version) / file;
    std::error_code ignored;
    if (fs::exists(path, ignored)) return {};
    asrModelsLoadingLogger().info("Vocabulary " + file + " missing after model download; fetching directly");
    const Repo repo = asrModelVersion::repo(version);
    const std::string remote(repo::remotePath(repo));
    // The revision the rest of the set was fetched at, overrides included.
    const std::string revision = ModelRegistry::mapRevision(remote, repo::revision(repo));
    const auto address = ModelRegistry::resolveModel(remote, file, revision);
    if (!address) return std::unexpected(AsrModelsError::hubFailed(DownloadError::invalidURLError(address.error().text)));
    auto bytes = ModelHub::fetchFile(*address, file, 4, 1.0, stopToken);
    if (!bytes) return std::unexpected(AsrModelsError::hubFailed(bytes.error()));
    std::error_code created;
    fs::create_directories(path.parent_path(), created);
    if (created) return std::unexpected(AsrModelsError::fileSystemFailed(created.message()));
    if (auto written = fileops::writeFileAtomically(path, *bytes); !written) {
        return std::unexpected(AsrModelsError::hubFailed(written.error()));
    }
    asrModelsLoadingLogger().info("Downloaded vocabulary " + file + " (" + std::to_string(bytes->size() / 1024) + " KB)");
    return {};
}

}  // namespace

std::expected<fs::path, AsrModelsError> AsrModels::download(std::optional<fs::path> folder, bool force,
                                                            AsrModelVersion version,
                                                            ParakeetEncoderPrecision encoderPrecision,
                                                            AsrModelsProgressHandler progressHandler,
                                                            std::stop_token stopToken)
{
    const fs::path target = folder.value_or(defaultCacheDirectory(version));
    asrModelsLoadingLogger().info("Downloading ASR models to: " + target.string());
    const fs::path root = modelsRoot(target);
    std::error_code status;
    if (force) {
        if (fs::exists(target, status)) {
            fs::remove_all(target, status);
            if (status) return std::unexpected(AsrModelsError::fileSystemFailed(status.message()));
        }
    } else if (modelsExist(target, version, encoderPrecision)) {
        asrModelsLoadingLogger().info("ASR models already present at: " + target.string());
        return target;
    }
    const MLComputeUnits units = defaultConfiguration().computeUnits;
    const AsrModelFileNames files = getModelFileNames(version, encoderPrecision);
    std::vector<ModelSpec> specs;
    if (version == AsrModelVersion::tdtCtc110m) {
        specs = {{std::string(kAsrModelsLoadingPreprocessor), units}, {files.decoder, units}, {files.joint, units}};
    } else {
        specs = {{std::string(kAsrModelsLoadingPreprocessor), MLComputeUnits::cpuOnly},
                 {files.encoder, units},
                 {files.decoder, units},
                 {files.joint, units}};
    }
    const Repo repo = asrModelVersion::repo(version);
    for (const ModelSpec& spec : specs) {
        auto step = hubStep(repo, spec, root, asrModelVersion::hubVariant(version, encoderPrecision), progressHandler,
                            stopToken);
        if (!step) return std::unexpected(step.error());
    }
    if (auto vocabulary = ensureVocabularyDownloaded(version, encoderPrecision, target, stopToken); !vocabulary) {
        return std::unexpected(vocabulary.error());
    }
    asrModelsLoadingLogger().info("Successfully downloaded ASR models");
    return target;
}

std::expected<AsrModels, AsrModelsError> AsrModels::load(const fs::path& folder,
                                                         std::optional<MLModelConfiguration> configuration,
                                                         AsrModelVersion version,
                                                         ParakeetEncoderPrecision encoderPrecision,
                                                         std::optional<MLComputeUnits> encoderComputeUnits,
                                                         AsrModelsProgressHandler progressHandler,
                                                         std::stop_token stopToken)
{
    asrModelsLoadingLogger().info("Loading ASR models from: " + folder.string());
    const MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    const fs::path root = modelsRoot(folder);
    const Repo repo = asrModelVersion::repo(version);
    const std::optional<std::string> variant = asrModelVersion::hubVariant(version, encoderPrecision);
    const AsrModelFileNames files = getModelFileNames(version, encoderPrecision);

    std::vector<ModelSpec> frontEnd;
    if (version == AsrModelVersion::tdtCtc110m) {
        frontEnd = {{std::string(kAsrModelsLoadingPreprocessor), config.computeUnits}};
    } else {
        frontEnd = {{std::string(kAsrModelsLoadingPreprocessor), MLComputeUnits::cpuOnly},
                    {files.encoder, encoderComputeUnits.value_or(config.computeUnits)}};
    }
    AsrModels models;
    for (const ModelSpec& spec : frontEnd) {
        auto step = hubStep(repo, spec, root, variant, progressHandler, stopToken);
        if (!step) return std::unexpected(step.error());
        const auto found = step->find(spec.fileName);
        if (found == step->end()) continue;
        (spec.fileName == kAsrModelsLoadingPreprocessor ? models.preprocessor : models.encoder) = found->second;
        asrModelsLoadingLogger().info("Loaded " + spec.fileName + " with compute units: " + computeUnitsName(spec.computeUnits));
    }
    if (!models.preprocessor) return std::unexpected(AsrModelsError::loadingFailed("Failed to load preprocessor model"));
    if (version != AsrModelVersion::tdtCtc110m && !models.encoder) {
        return std::unexpected(AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)"));
    }

    auto decoder = hubStep(repo, {files.decoder, config.computeUnits}, root, variant, progressHandler, stopToken);
    if (!decoder) return std::unexpected(decoder.error());
    if (!decoder->contains(files.decoder)) return std::unexpected(AsrModelsError::loadingFailed("Failed to load decoder model"));
    models.decoder = decoder->at(files.decoder);

    auto joint = hubStep(repo, {files.joint, config.computeUnits}, root, variant, progressHandler, stopToken);
    if (!joint) return std::unexpected(joint.error());
    if (!joint->contains(files.joint)) {
        const std::string suffix = asrModelVersion::isV3Family(version)
            ? " (required for v3; delete the models directory to force a fresh download)"
            : "";
        return std::unexpected(AsrModelsError::loadingFailed("Failed to load joint model " + files.joint + suffix));
    }
    models.joint = joint->at(files.joint);
    asrModelsLoadingLogger().info("Loaded " + files.joint);

    if (version == AsrModelVersion::tdtCtc110m) {
        const fs::path local = root / repo::folderName(Repo::parakeetTdtCtc110m) / "CtcHead.mlmodelc";
        std::error_code ignored;
        bool found = false;
        if (fs::exists(local, ignored)) {
            auto head = MLModel::load(local, {config.computeUnits, false});
            if (head) {
                models.ctcHead = *head;
                asrModelsLoadingLogger().info("[Beta] Loaded CTC head model from local directory");
                found = true;
            } else {
                asrModelsLoadingLogger().warning("CTC head model found but failed to load: " + local.string());
            }
        }
        if (!found) {
            auto head = hubStep(Repo::parakeetCtc110m, {"CtcHead.mlmodelc", config.computeUnits}, root, std::nullopt,
                                progressHandler, stopToken);
            if (!head) {
                asrModelsLoadingLogger().warning("CTC head model not available: " + head.error().userMessage());
            } else if (head->contains("CtcHead.mlmodelc")) {
                models.ctcHead = head->at("CtcHead.mlmodelc");
                asrModelsLoadingLogger().info("[Beta] Loaded CTC head model from HF repo");
            }
        }
    }

    auto vocabulary = loadVocabulary(folder, version);
    if (!vocabulary) return std::unexpected(vocabulary.error());
    asrModelsLoadingLogger().info("Successfully loaded all ASR models with optimized compute units");
    models.configuration = config;
    models.vocabulary = std::move(*vocabulary);
    models.version = version;
    return models;
}

std::expected<AsrModels, AsrModelsError>
AsrModels::downloadAndLoad(std::optional<fs::path> folder, std::optional<MLModelConfiguration> configuration,
                           AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                           std::optional<MLComputeUnits> encoderComputeUnits, AsrModelsProgressHandler progressHandler,
                           std::stop_token stopToken)
{
    auto target = download(std::move(folder), false, version, encoderPrecision, progressHandler, stopToken);
    if (!target) return std::unexpected(target.error());
    return load(*target, std::move(configuration), version, encoderPrecision, encoderComputeUnits,
                std::move(progressHandler), std::move(stopToken));
}

std::expected<AsrModels, AsrModelsError> AsrModels::loadFromCache(std::optional<MLModelConfiguration> configuration,
                                                                  AsrModelVersion version,
                                                                  std::optional<MLComputeUnits> encoderComputeUnits,
                                                                  AsrModelsProgressHandler progressHandler,
                                                                  std::stop_token stopToken)
{
    return load(defaultCacheDirectory(version), std::move(configuration), version, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, std::move(progressHandler), std::move(stopToken));
}

std::expected<AsrModels, AsrModelsError>
AsrModels::loadWithAutoRecovery(std::optional<fs::path> folder, std::optional<MLModelConfiguration> configuration,
                                std::optional<MLComputeUnits> encoderComputeUnits,
                                AsrModelsProgressHandler progressHandler, std::stop_token stopToken)
{
    const fs::path from
        = folder.value_or(MLModelConfigurationUtils::defaultModelsDirectory(repo::folderName(Repo::parakeetV3)));
    return load(from, std::move(configuration), AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, std::move(progressHandler), std::move(stopToken));
}

}  // namespace vocalbrook
