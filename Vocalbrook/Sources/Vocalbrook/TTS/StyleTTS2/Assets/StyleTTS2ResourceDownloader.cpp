#include "Vocalbrook/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/AssetDownloader.h"
#include "Vocalbrook/Shared/Download/FileOperations.h"
#include "Vocalbrook/Shared/Download/HFClient.h"
#include "Vocalbrook/Shared/Download/ModelCache.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/Download/Repo.h"
#include "Vocalbrook/TTS/Shared/TtsCacheDirectory.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace vocalbrook::StyleTTS2ResourceDownloader {

namespace {

const AppLogger& logger()
{
    static const AppLogger instance("StyleTTS2ResourceDownloader");
    return instance;
}

constexpr std::string_view kLexiconFile = "us_lexicon_cache.json";
constexpr std::string_view kKokoroHubPath = "BrookInference/kokoro-82m-coreml";

std::string folderName(Repo repo)
{
    return std::string(repo::folderName(repo));
}

RepoDownloadOptions options(std::optional<std::string> variant, const ProgressHandler& progressHandler)
{
    RepoDownloadOptions result;
    result.variant = std::move(variant);
    result.config = DownloadConfig::defaults();
    result.progressHandler = progressHandler;
    return result;
}

}  // namespace

std::expected<fs::path, StyleTTS2Error> defaultCacheRoot()
{
    auto models = TtsCacheDirectory::models();
    if (!models) return std::unexpected(StyleTTS2Error::underlying(models.error().message()));
    return *models;
}

std::expected<fs::path, StyleTTS2Error> ensureDefaultModels(const std::optional<fs::path>& directory,
                                                            const ProgressHandler& progressHandler)
{
    fs::path root;
    if (directory) {
        root = *directory;
    } else {
        auto made = defaultCacheRoot();
        if (!made) return std::unexpected(made.error());
        root = *made;
    }
    const fs::path repoDirectory = root / folderName(Repo::styletts2);
    if (ModelCache::incompleteFiles(repoDirectory, ModelNames::StyleTTS2::requiredModels()).empty()) {
        logger().info("StyleTTS2 default models found in cache at " + repoDirectory.string());
        return repoDirectory;
    }
    logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace…");
    if (auto downloaded = ModelHub::download(Repo::styletts2, root, options(std::nullopt, progressHandler)); !downloaded) {
        return std::unexpected(StyleTTS2Error::downloadFailed(downloaded.error().userMessage()));
    }
    return repoDirectory;
}

std::expected<void, StyleTTS2Error> ensureBucket(int bucket, const fs::path& repoDirectory)
{
    const auto files = ModelNames::StyleTTS2::bucketModels(bucket);
    if (files.empty()) return std::unexpected(StyleTTS2Error::noBucketAvailable(bucket));
    const auto missing = ModelCache::incompleteFiles(repoDirectory, files);
    if (missing.empty()) return {};
    logger().info("Fetching StyleTTS2 bucket T=" + std::to_string(bucket) + " (" + std::to_string(missing.size())
                  + " bundles)");
    // The download root lies as many folders up as the repository's folder name has parts.
    fs::path root = repoDirectory;
    const std::string name = folderName(Repo::styletts2);
    const auto parts = 1 + std::count(name.begin(), name.end(), '/');
    for (std::ptrdiff_t i = 0; i < parts; ++i) root = root.parent_path();
    if (auto downloaded = ModelHub::download(Repo::styletts2, root, options("t" + std::to_string(bucket), {}));
        !downloaded) {
        return std::unexpected(StyleTTS2Error::downloadFailed("bucket T=" + std::to_string(bucket) + " — "
                                                              + downloaded.error().userMessage()));
    }
    return {};
}

std::expected<void, StyleTTS2Error> ensureG2PAssets(const ProgressHandler& progressHandler)
{
    auto root = defaultCacheRoot();
    if (!root) return std::unexpected(root.error());
    if (ModelCache::incompleteFiles(*root / folderName(Repo::kokoro), ModelNames::G2P::requiredModels()).empty()) {
        return {};
    }
    logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace…");
    if (auto downloaded = ModelHub::download(Repo::kokoro, *root, options("g2p-only", progressHandler)); !downloaded) {
        return std::unexpected(StyleTTS2Error::downloadFailed("kokoro G2P assets: " + downloaded.error().userMessage()));
    }
    return {};
}

std::expected<fs::path, StyleTTS2Error> ensureLexiconCache()
{
    auto root = defaultCacheRoot();
    if (!root) return std::unexpected(root.error());
    const fs::path folder = *root / folderName(Repo::kokoro);
    std::error_code code;
    fs::create_directories(folder, code);
    if (code && !fs::is_directory(folder)) return std::unexpected(StyleTTS2Error::underlying(code.message()));
    const fs::path file = folder / std::string(kLexiconFile);
    if (fileops::existsNoFollow(file)) return folder;

    const auto failed = [](const std::string& description) {
        return std::unexpected(StyleTTS2Error::downloadFailed(std::string(kLexiconFile) + ": " + description));
    };
    auto address = ModelRegistry::resolveModel(kKokoroHubPath, kLexiconFile, "main");
    if (!address) return failed(address.error().userMessage());
    AssetDownloader::Descriptor descriptor;
    descriptor.description = std::string(kLexiconFile);
    descriptor.remoteURL = *address;
    descriptor.destinationURL = file;
    descriptor.skipIfExists = true;
    descriptor.transferMode = AssetDownloader::TransferMode::data();
    if (auto placed = AssetDownloader::ensure(descriptor, HFClient::session(), logger()); !placed) {
        return failed(placed.error().userMessage());
    }
    return folder;
}

}  // namespace vocalbrook::StyleTTS2ResourceDownloader
