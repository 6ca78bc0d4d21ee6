#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/Download/Repo.h"
#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedResourceError.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace vocalbrook {

// Whether a cached stage folder is of the current generation: its model description declares a
// flexible input (a size of -1, size ranges or enumerated shapes).
namespace DozuraZedModelCompatibility {

// The backup name beside a stage folder while it is being replaced.
inline constexpr std::string_view backupSuffix = ".pre-flexible-shape-migration";

bool hasFlexibleShape(const std::filesystem::path& bundle);
// Names, ascending, of the folders present in `folder` that are stale.
std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path& folder,
                                                           const std::set<std::string>& modelNames);

}  // namespace DozuraZedModelCompatibility

// Replaces stale stage folders of a Kokoro repository folder from the hub, keeping the old ones
// aside until the new ones are checked, and finishing or undoing a run a crash cut off.
class DozuraZedModelCacheMigrationCoordinator {
public:
    // Downloads the repository into the models folder; the hub's by default.
    using Downloader = std::function<std::expected<void, DownloadError>(
        Repo repo, const std::filesystem::path& modelsDirectory, const ProgressHandler& progress, std::stop_token stop)>;

    DozuraZedModelCacheMigrationCoordinator();
    explicit DozuraZedModelCacheMigrationCoordinator(Downloader downloader);

    static DozuraZedModelCacheMigrationCoordinator& shared();

    // A backup left by an unfinished run, or a stale stage folder: a repair has work to do.
    static bool hasPendingWork(const std::filesystem::path& repoDirectory);

    // Repairs of one repository folder run one at a time, across threads and processes (the
    // repository lock), so a recovery never restores backups under a running download.
    std::expected<void, DozuraZedResourceError> repairIfNeeded(Repo repo, const std::filesystem::path& modelsDirectory,
                                                            const std::filesystem::path& repoDirectory,
                                                            const ProgressHandler& progressHandler = {},
                                                            std::stop_token stopToken = {}) const;

private:
    std::expected<void, DownloadError> recoverInterruptedMigration(const std::filesystem::path& folder,
                                                                   const std::set<std::string>& modelNames) const;
    void rollback(const std::vector<std::string>& moved, const std::filesystem::path& folder) const;

    AppLogger m_logger{"DozuraZedModelCacheMigration"};
    Downloader m_downloader;
};

}  // namespace vocalbrook
