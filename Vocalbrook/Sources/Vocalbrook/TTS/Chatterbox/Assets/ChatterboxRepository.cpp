#include "Vocalbrook/TTS/Chatterbox/Assets/ChatterboxRepository.h"

#include <Vocalbrook/ModelRegistry.h>
#include <Vocalbrook/Shared/Download/AssetDownloader.h>
#include <Vocalbrook/Shared/Download/HFClient.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>
#include <Vocalbrook/TTS/Shared/TtsCacheDirectory.h>

namespace vocalbrook::ChatterboxRepository {

namespace fs = std::filesystem;

std::expected<fs::path, ChatterboxFailure> defaultCacheRoot()
{
    auto models = TtsCacheDirectory::models();
    if (!models) {
        return std::unexpected(models.error());
    }
    return *models;
}

std::expected<void, ChatterboxFailure> ensurePresent(const Layout& layout, const fs::path& root, const fs::path& repoDir,
                                                     const ProgressHandler& progress, const AppLogger& logger,
                                                     std::stop_token stopToken)
{
    bool present = true;
    for (const auto& name : layout.presenceList) {
        std::error_code failure;
        if (!fs::exists(repoDir / name, failure)) {
            present = false;
            break;
        }
    }
    if (present) {
        logger.info(layout.engineName + " assets found in cache at " + repoDir.string());
        return {};
    }
    logger.info(layout.downloadLine);
    RepoDownloadOptions options;
    options.variant = layout.variant;
    options.config.timeout = 1800;
    options.config.minStallBytes = 1'048'576;
    options.config.stallWindow = 120;
    options.config.maxConcurrentFiles = 4;
    options.progressHandler = progress;
    options.stopToken = stopToken;
    if (auto downloaded = ModelHub::download(layout.repo, root, options); !downloaded) {
        return std::unexpected(downloaded.error());
    }
    return ensureAuxAssets(layout, repoDir, logger, stopToken);
}

std::expected<void, ChatterboxFailure> ensureAuxAssets(const Layout& layout, const fs::path& repoDir, const AppLogger& logger,
                                                       std::stop_token stopToken)
{
    for (const auto& name : layout.auxFiles) {
        const auto destination = repoDir / name;
        std::error_code failure;
        if (fs::exists(destination, failure)) {
            continue;
        }
        fs::create_directories(destination.parent_path(), failure);
        if (failure) {
            return std::unexpected(failure);
        }
        const std::string label = layout.fetchLabel + name;
        // No network while offline, for single files as for the hub.
        if (offline()) {
            return std::unexpected(DownloadError::networkDisabled("fetch(" + label + ")"));
        }
        const auto address = ModelRegistry::resolveModel(layout.hubPath, name, "main");
        if (!address) {
            return std::unexpected(address.error());
        }
        logger.debug("Fetching " + label + " from " + *address);
        const auto bytes = AssetDownloader::fetchData(*address, label, HFClient::session(), logger, stopToken);
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        if (auto written = AssetDownloader::defaultDataWriter()(*bytes, destination); !written) {
            return std::unexpected(written.error());
        }
    }
    return {};
}

bool offline() noexcept
{
    return ModelHub::offlineMode();
}

void removeAuxFiles(const Layout& layout, const fs::path& repoDir)
{
    for (const auto& name : layout.auxFiles) {
        std::error_code ignored;
        fs::remove(repoDir / name, ignored);
    }
}

}  // namespace vocalbrook::ChatterboxRepository
