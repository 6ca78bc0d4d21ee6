#include "PublicSetFolder.h"

#include "Vocalbrook/Shared/Download/ModelAssembly.h"
#include "Vocalbrook/Shared/Download/ModelCache.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/Download/PublicModelSets.h"

namespace fs = std::filesystem;

namespace vocalbrook::PublicSetFolder {

bool present(const fs::path& folder, Repo repo, const std::set<std::string>& requiredFiles)
{
    if (!ModelCache::incompleteFiles(folder, requiredFiles).empty()) return false;
    std::error_code error;
    const auto set = publicModelSet(repo);
    if (!set || !fs::exists(folder / ModelAssembly::sourcesFolderName, error)) return true;
    const auto digests = ModelAssembly::verifyDigests(folder, *set);
    return digests && ModelAssembly::isAssembled(folder, *set, *digests);
}

std::expected<fs::path, DownloadError> ensure(Repo repo, const fs::path& root, const std::set<std::string>& requiredFiles,
                                              bool force, ProgressHandler progressHandler, std::stop_token stopToken,
                                              const AppLogger& logger, std::string_view label)
{
    const fs::path folder = root / std::string(repo::folderName(repo));
    std::error_code error;
    if (force) {
        fs::remove_all(folder, error);
    } else if (present(folder, repo, requiredFiles)) {
        logger.info(std::string(label) + " models already present at: " + folder.string());
        return folder;
    } else if (fs::exists(folder / ModelAssembly::sourcesFolderName, error)) {
        ModelCache::purgeCorruptedCache(folder);
    }
    logger.info("Downloading " + std::string(label) + " models from HuggingFace...");
    auto downloaded = ModelHub::download(repo, root,
                                         RepoDownloadOptions{.variant = std::nullopt,
                                                             .additionalModelNames = {},
                                                             .config = DownloadConfig::defaults(),
                                                             .progressHandler = std::move(progressHandler),
                                                             .configuration = std::nullopt,
                                                             .stopToken = stopToken});
    if (!downloaded) return std::unexpected(downloaded.error());
    return folder;
}

}  // namespace vocalbrook::PublicSetFolder
