#include "NeuTtsModels.h"

#include "NeuTtsConstants.h"

#include <Vocalbrook/ModelNames.h>
#include <Vocalbrook/ModelRegistry.h>
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/Download/AssetDownloader.h>
#include <Vocalbrook/Shared/Download/HFClient.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.h>
#include <Vocalbrook/TTS/Shared/TtsCacheDirectory.h>

namespace vocalbrook {

namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::NeuTts;

constexpr std::string_view repositoryPath = "BrookInference/neutts-2e-coreml";

const AppLogger& logger()
{
    static const AppLogger instance("NeuTtsModels");
    return instance;
}

std::string referencePath(std::string_view speaker)
{
    return "samples/" + std::string(speaker) + ".json";
}

std::expected<std::shared_ptr<MLModel>, NeuTtsFailure> loadModel(const fs::path& repoDir, std::string_view name, MLComputeUnits units)
{
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    auto model = MLModel::load(repoDir / name, configuration);
    if (!model) return std::unexpected(model.error());
    return std::move(*model);
}

}  // namespace

std::vector<std::string> NeuTtsModels::requiredPaths()
{
    std::vector<std::string> paths(Names::requiredModels().begin(), Names::requiredModels().end());
    paths.emplace_back(Names::tokenizerFile);
    for (const std::string_view speaker : NeuTtsConstants::speakers) paths.push_back(referencePath(speaker));
    return paths;
}

std::expected<fs::path, NeuTtsFailure> NeuTtsModels::defaultCacheRoot()
{
    auto models = TtsCacheDirectory::models();
    if (!models) return std::unexpected(models.error());
    return *models;
}

std::expected<void, NeuTtsFailure> NeuTtsModels::ensureSpeakerReferences(const fs::path& repoDir, std::stop_token stopToken)
{
    const fs::path samples = repoDir / "samples";
    std::error_code failure;
    fs::create_directories(samples, failure);
    if (failure) return std::unexpected(failure);
    for (const std::string_view speaker : NeuTtsConstants::speakers) {
        const fs::path target = samples / (std::string(speaker) + ".json");
        if (fs::exists(target, failure)) continue;
        // Offline means no network for single files either.
        if (HFClient::offlineMode()) return std::unexpected(DownloadError::networkDisabled("fetch(" + referencePath(speaker) + ")"));
        const auto address = ModelRegistry::resolveModel(repositoryPath, referencePath(speaker), "main");
        if (!address) return std::unexpected(address.error());
        const auto bytes =
            AssetDownloader::fetchData(*address, "neutts " + referencePath(speaker), HFClient::session(), logger(), stopToken);
        if (!bytes) return std::unexpected(bytes.error());
        if (auto written = AssetDownloader::defaultDataWriter()(*bytes, target); !written) return std::unexpected(written.error());
    }
    return {};
}

std::expected<NeuTtsModels, NeuTtsFailure> NeuTtsModels::load(const std::optional<fs::path>& directory, ProgressHandler progressHandler,
                                                               std::stop_token stopToken)
{
    fs::path root;
    if (directory) {
        root = *directory;
    } else {
        auto fallback = defaultCacheRoot();
        if (!fallback) return std::unexpected(fallback.error());
        root = std::move(*fallback);
    }
    const fs::path repoDir = root / std::string(repo::folderName(Repo::neuTts));

    bool complete = true;
    std::error_code failure;
    for (const std::string& path : requiredPaths()) complete = complete && fs::exists(repoDir / path, failure);
    if (complete) {
        logger().info("NeuTTS-2E assets found in cache at " + repoDir.string());
    } else {
        logger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace…");
        RepoDownloadOptions options;
        options.progressHandler = std::move(progressHandler);
        options.stopToken = stopToken;
        if (auto downloaded = ModelHub::download(Repo::neuTts, root, options); !downloaded)
            return std::unexpected(downloaded.error());
        if (auto fetched = ensureSpeakerReferences(repoDir, stopToken); !fetched) return std::unexpected(fetched.error());
    }

    NeuTtsModels models;
    auto prefill = loadModel(repoDir, Names::prefillFile, MLComputeUnits::all);
    if (!prefill) return std::unexpected(prefill.error());
    auto decode = loadModel(repoDir, Names::decodeFile, MLComputeUnits::cpuAndGPU);
    if (!decode) return std::unexpected(decode.error());
    auto codec = loadModel(repoDir, Names::codecFile, MLComputeUnits::cpuAndNeuralEngine);
    if (!codec) return std::unexpected(codec.error());
    auto tokenizer = NeuTtsBpeTokenizer::load(repoDir / Names::tokenizerFile);
    if (!tokenizer) return std::unexpected(tokenizer.error());
    models.prefill = std::move(*prefill);
    models.decode = std::move(*decode);
    models.codec = std::move(*codec);
    models.tokenizer = std::move(*tokenizer);
    models.repoDir = repoDir;
    return models;
}

}  // namespace vocalbrook
