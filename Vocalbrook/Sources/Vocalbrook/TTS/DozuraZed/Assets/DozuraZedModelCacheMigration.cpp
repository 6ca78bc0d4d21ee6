#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedModelCacheMigration.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/Download/FileOperations.h"
#include "Vocalbrook/Shared/Download/ModelCache.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/Download/RepositoryLock.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace vocalbrook {

namespace {

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

fs::path backupOf(const fs::path& folder, const std::string& name)
{
    return folder / (name + std::string(DozuraZedModelCompatibility::backupSuffix));
}

bool isFlexible(const MLFeatureDescription& feature)
{
    return !feature.enumeratedShapes.empty() || !feature.sizeRanges.empty()
        || std::find(feature.shape.begin(), feature.shape.end(), -1) != feature.shape.end();
}

std::set<std::string> stageNames()
{
    const auto& names = ModelNames::DozuraZed::requiredCoreMLModels();
    return {names.begin(), names.end()};
}

std::string systemMessage(const std::error_code& code)
{
    return code.message();
}

}  // namespace

bool DozuraZedModelCompatibility::hasFlexibleShape(const fs::path& bundle)
{
    std::ifstream stream(bundle / std::string(ModelCache::compiledModelDescriptionName), std::ios::binary);
    if (!stream) return false;
    std::ostringstream text;
    text << stream.rdbuf();
    if (!stream && !stream.eof()) return false;
    const auto description = MLModelDescription::parse(text.str());
    if (!description) return false;
    return std::any_of(description->inputs.begin(), description->inputs.end(), isFlexible);
}

std::vector<std::string> DozuraZedModelCompatibility::existingBundlesRequiringMigration(
    const fs::path& folder, const std::set<std::string>& modelNames)
{
    std::vector<std::string> stale;
    for (const std::string& name : modelNames) {  // a set: already ascending
        if (!fileops::existsNoFollow(folder / name)) continue;
        if (!hasFlexibleShape(folder / name)) stale.push_back(name);
    }
    return stale;
}

DozuraZedModelCacheMigrationCoordinator::DozuraZedModelCacheMigrationCoordinator()
    : DozuraZedModelCacheMigrationCoordinator(
          [](Repo repo, const fs::path& modelsDirectory, const ProgressHandler& progress, std::stop_token stop) {
              RepoDownloadOptions options;
              options.progressHandler = progress;
              options.stopToken = std::move(stop);
              return ModelHub::download(repo, modelsDirectory, options);
          })
{
}

DozuraZedModelCacheMigrationCoordinator::DozuraZedModelCacheMigrationCoordinator(Downloader downloader)
    : m_downloader(std::move(downloader))
{
}

DozuraZedModelCacheMigrationCoordinator& DozuraZedModelCacheMigrationCoordinator::shared()
{
    static DozuraZedModelCacheMigrationCoordinator instance;
    return instance;
}

bool DozuraZedModelCacheMigrationCoordinator::hasPendingWork(const fs::path& repoDirectory)
{
    const std::set<std::string> names = stageNames();
    const bool anyBackup = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return fileops::existsNoFollow(backupOf(repoDirectory, name));
    });
    return anyBackup || !DozuraZedModelCompatibility::existingBundlesRequiringMigration(repoDirectory, names).empty();
}

std::expected<void, DozuraZedResourceError> DozuraZedModelCacheMigrationCoordinator::repairIfNeeded(
    Repo repo, const fs::path& modelsDirectory, const fs::path& repoDirectory, const ProgressHandler& progressHandler,
    std::stop_token stopToken) const
{
    const std::set<std::string> names = stageNames();
    // Nothing to recover or replace: no lock, no waiting (the warm path of every presence check).
    if (!hasPendingWork(repoDirectory)) return {};

    auto lock = RepositoryLock::acquire(repoDirectory, stopToken);
    if (!lock) return std::unexpected(lock.error());

    if (auto recovered = recoverInterruptedMigration(repoDirectory, names); !recovered) {
        return std::unexpected(recovered.error());
    }
    const auto stale = DozuraZedModelCompatibility::existingBundlesRequiringMigration(repoDirectory, names);
    if (stale.empty()) return {};

    m_logger.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + joined(stale));
    std::vector<std::string> moved;
    for (const std::string& name : stale) {
        std::error_code code;
        fs::rename(repoDirectory / name, backupOf(repoDirectory, name), code);
        if (code) {
            rollback(moved, repoDirectory);
            return std::unexpected(
                DownloadError::fileSystemError("move", (repoDirectory / name).string(), code));
        }
        moved.push_back(name);
    }

    if (auto downloaded = m_downloader(repo, modelsDirectory, progressHandler, stopToken); !downloaded) {
        rollback(moved, repoDirectory);
        return std::unexpected(downloaded.error());
    }

    std::vector<std::string> lacking;
    for (const std::string& name : moved) {
        if (!DozuraZedModelCompatibility::hasFlexibleShape(repoDirectory / name)) lacking.push_back(name);
    }
    if (!lacking.empty()) {
        rollback(moved, repoDirectory);
        return std::unexpected(DozuraZedError::downloadFailed(
            "Replacement bundles still lack FlexibleShapeInformation: " + joined(lacking)));
    }

    for (const std::string& name : moved) {
        std::error_code code;
        fs::remove_all(backupOf(repoDirectory, name), code);
        if (code) {
            m_logger.warning("Could not remove Kokoro ANE migration backup at " + backupOf(repoDirectory, name).string()
                             + ": " + systemMessage(code));
        }
    }
    m_logger.info("Kokoro ANE flexible-shape cache migration completed");
    return {};
}

std::expected<void, DownloadError> DozuraZedModelCacheMigrationCoordinator::recoverInterruptedMigration(
    const fs::path& folder, const std::set<std::string>& modelNames) const
{
    for (const std::string& name : modelNames) {
        const fs::path backup = backupOf(folder, name);
        if (!fileops::existsNoFollow(backup)) continue;
        const fs::path bundle = folder / name;
        if (DozuraZedModelCompatibility::hasFlexibleShape(bundle)) {
            std::error_code code;
            fs::remove_all(backup, code);
            if (code) {
                m_logger.warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() + ": "
                                 + systemMessage(code));
            }
            continue;
        }
        std::error_code code;
        if (fileops::existsNoFollow(bundle)) {
            fs::remove_all(bundle, code);
            if (code) return std::unexpected(DownloadError::fileSystemError("remove", bundle.string(), code));
        }
        fs::rename(backup, bundle, code);
        if (code) return std::unexpected(DownloadError::fileSystemError("move", backup.string(), code));
        m_logger.info("Recovered interrupted Kokoro ANE cache migration for " + name);
    }
    return {};
}

void DozuraZedModelCacheMigrationCoordinator::rollback(const std::vector<std::string>& moved,
                                                       const fs::path& folder) const
{
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        const fs::path bundle = folder / *it;
        const fs::path backup = backupOf(folder, *it);
        std::error_code code;
        if (fileops::existsNoFollow(bundle)) fs::remove_all(bundle, code);
        if (!code && fileops::existsNoFollow(backup)) fs::rename(backup, bundle, code);
        if (code) {
            m_logger.error("Failed to roll back Kokoro ANE cache migration for " + *it + ": " + systemMessage(code));
        }
    }
}

}  // namespace vocalbrook
