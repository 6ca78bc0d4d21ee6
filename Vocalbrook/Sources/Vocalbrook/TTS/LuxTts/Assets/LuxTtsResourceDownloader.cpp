#include "Vocalbrook/TTS/LuxTts/Assets/LuxTtsResourceDownloader.h"

#include <Vocalbrook/ModelNames.h>
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>
#include <Vocalbrook/Shared/Download/Repo.h>
#include <Vocalbrook/TTS/Shared/TtsCacheDirectory.h>

namespace vocalbrook::LuxTtsResourceDownloader {

namespace {

namespace fs = std::filesystem;

const AppLogger& logger()
{
    static const AppLogger instance("LuxTtsResourceDownloader");
    return instance;
}

bool allPresent(const fs::path& repoDirectory, const std::string& variant)
{
    std::error_code failure;
    for (const auto& path : ModelNames::LuxTts::requiredFiles(variant)) {
        if (!fs::exists(repoDirectory / path, failure)) return false;
    }
    return true;
}

}  // namespace

std::expected<fs::path, std::error_code> defaultCacheRoot()
{
    return TtsCacheDirectory::models();
}

std::expected<fs::path, LuxTtsFailure> ensureModels(const std::optional<fs::path>& directory, const std::string& variant,
                                                   ProgressHandler progressHandler)
{
    fs::path root;
    if (directory) {
        root = *directory;
    } else {
        auto made = defaultCacheRoot();
        if (!made) return std::unexpected(made.error());
        root = *made;
    }
    const fs::path repoDirectory = root / "luxtts";
    if (allPresent(repoDirectory, variant)) {
        logger().info("LuxTTS assets found in cache at " + repoDirectory.string());
        return repoDirectory;
    }
    logger().info("Downloading LuxTTS CoreML assets (" + variant + "/) from HuggingFace\u2026");
    RepoDownloadOptions options;
    options.variant = variant;
    options.config = DownloadConfig::defaults();
    options.config.timeout = 1800;
    options.config.minStallBytes = 1'048'576;
    options.config.stallWindow = 120;
    options.config.maxConcurrentFiles = 4;
    options.progressHandler = std::move(progressHandler);
    if (auto downloaded = ModelHub::download(Repo::luxtts, root, options); !downloaded) {
        return std::unexpected(LuxTtsError::downloadFailed(downloaded.error().userMessage()));
    }
    return repoDirectory;
}

}  // namespace vocalbrook::LuxTtsResourceDownloader
