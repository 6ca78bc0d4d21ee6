#include "Vocalbrook/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/Download/Repo.h"
#include "Vocalbrook/TTS/Shared/TtsCacheDirectory.h"

namespace vocalbrook::Supertonic3ResourceDownloader {

namespace {

namespace fs = std::filesystem;

const AppLogger& logger()
{
    static const AppLogger downloaderLogger("Supertonic3ResourceDownloader");
    return downloaderLogger;
}

std::expected<fs::path, Supertonic3Error> root(const std::optional<fs::path>& directory)
{
    if (directory) return *directory;
    auto models = TtsCacheDirectory::models();
    if (!models) return std::unexpected(Supertonic3Error::underlying(models.error().message()));
    return *models;
}

fs::path repositoryFolder(const fs::path& root)
{
    return root / std::string(repo::folderName(Repo::supertonic3));
}

}  // namespace

std::expected<fs::path, Supertonic3Error> ensureModels(const std::optional<fs::path>& directory,
                                                       const std::optional<std::string>& veVariant,
                                                       const ProgressHandler& progressHandler)
{
    auto base = root(directory);
    if (!base) return std::unexpected(base.error());
    const fs::path folder = repositoryFolder(*base);
    const auto required = ModelNames::Supertonic3::requiredFiles(
        veVariant ? std::optional<std::string_view>(*veVariant) : std::nullopt);
    std::error_code error;
    const bool cached = std::all_of(required.begin(), required.end(),
                                    [&](const std::string& name) { return fs::exists(folder / name, error); });
    if (cached) {
        logger().info("Supertonic-3 assets found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
    RepoDownloadOptions options;
    options.variant = veVariant;
    options.progressHandler = progressHandler;
    if (auto downloaded = ModelHub::download(Repo::supertonic3, *base, options); !downloaded) {
        return std::unexpected(Supertonic3Error::downloadFailed(downloaded.error().userMessage()));
    }
    return folder;
}

std::expected<fs::path, Supertonic3Error> downloadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                                                             const ProgressHandler& progressHandler)
{
    auto base = root(directory);
    if (!base) return std::unexpected(base.error());
    const fs::path folder = repositoryFolder(*base);
    const std::string raw(rawValue(voice));
    const std::string relative = fileName(voice);
    const fs::path file = folder / relative;
    std::error_code error;
    if (fs::exists(file, error)) {
        logger().info("Supertonic-3 voice " + raw + " found in cache");
        return file;
    }
    logger().info("Downloading Supertonic-3 voice " + raw + " from HuggingFace\u2026");
    SubdirectoryDownloadOptions options;
    options.progressHandler = progressHandler;
    options.shouldSkip = [relative](const std::string& path) { return path != relative; };
    if (auto downloaded = ModelHub::downloadSubdirectory(Repo::supertonic3, "voice_styles", folder, options); !downloaded) {
        return std::unexpected(Supertonic3Error::downloadFailed("voice " + raw + ": " + downloaded.error().userMessage()));
    }
    if (fs::exists(file, error)) return file;
    return std::unexpected(Supertonic3Error::downloadFailed("voice " + raw + " missing after download"));
}

std::expected<Supertonic3VoiceStyle, Supertonic3Error> loadVoiceStyle(Supertonic3Voice voice,
                                                                      const std::optional<fs::path>& directory,
                                                                      const ProgressHandler& progressHandler)
{
    auto file = downloadVoiceStyle(voice, directory, progressHandler);
    if (!file) return std::unexpected(file.error());
    return Supertonic3VoiceStyle::load(*file);
}

}  // namespace vocalbrook::Supertonic3ResourceDownloader
