#include "Storage/StorageActions.h"

#include "Meetings/Operations/MeetingAudioPurge.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "Support/Logging.h"

#include <fstream>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

TALLYHOLLOW_LOG(storageActionsLog, "StorageActions")
TALLYHOLLOW_LOG(pinnedModelStoreLog, "PinnedModelStore")

namespace fs = std::filesystem;

std::string RemoveAllDataError::userMessage() const
{
    switch (kind) {
    case Kind::symbolicLink:
        return "The data folder is a link to another place, so nothing was removed.";
    case Kind::rootFolder:
        return "The data folder is the top of the disk, so nothing was removed.";
    case Kind::homeOrAbove:
        return "The data folder is your home folder or holds it, so nothing was removed.";
    }
    return {};
}

namespace StorageRemoval {

namespace {

bool isInside(const fs::path& inner, const fs::path& outer)
{
    const fs::path a = inner.lexically_normal();
    const fs::path b = outer.lexically_normal();
    auto it = a.begin();
    for (const auto& part : b) {
        if (part.empty()) continue;  // a trailing separator
        if (it == a.end() || *it != part) return false;
        ++it;
    }
    return true;
}

// Removes `folder` whole, or, when a kept folder lies inside, everything but the kept folders
// and the folders above them. False when something could not be removed.
bool removeKeeping(const fs::path& folder, const std::vector<fs::path>& keep)
{
    std::vector<fs::path> inside;
    for (const fs::path& kept : keep) {
        if (isInside(kept, folder)) inside.push_back(kept);
    }
    std::error_code error;
    if (inside.empty()) {
        const auto removed = fs::remove_all(folder, error);
        return !error && removed != static_cast<std::uintmax_t>(-1) && removed > 0;
    }
    bool ok = true;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const fs::path child = entry.path();
        const bool kept = std::ranges::any_of(inside, [&](const fs::path& k) { return k.lexically_normal() == child.lexically_normal(); });
        if (kept) continue;
        const bool above = std::ranges::any_of(inside, [&](const fs::path& k) { return isInside(k, child); });
        if (above && entry.is_directory(error) && !entry.is_symlink(error)) {
            ok = removeKeeping(child, inside) && ok;
            continue;
        }
        std::error_code childError;
        fs::remove_all(child, childError);
        ok = ok && !childError;
    }
    return ok && !error;
}

std::optional<RemoveAllDataError> refusal(const fs::path& folder, const fs::path& home)
{
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        return RemoveAllDataError {RemoveAllDataError::Kind::symbolicLink, folder};
    }
    const fs::path normal = folder.lexically_normal();
    if (normal.empty() || normal == normal.root_path() || normal.relative_path().empty()) {
        return RemoveAllDataError {RemoveAllDataError::Kind::rootFolder, folder};
    }
    if (!home.empty() && isInside(home, normal)) {
        return RemoveAllDataError {RemoveAllDataError::Kind::homeOrAbove, folder};
    }
    return std::nullopt;
}

}  // namespace

void removeModels(const std::set<std::string>& stableIDs, const ModelManifest::Document& manifest,
                  const std::vector<fs::path>& roots)
{
    for (const std::string& id : stableIDs) {
        const auto model = std::ranges::find(manifest.models, id, &ModelManifest::Model::stableID);
        if (model == manifest.models.end()) {
            continue;
        }
        bool removed = false;
        for (const fs::path& root : roots) {
            const fs::path folder = root / model->modelReleaseID;
            std::error_code error;
            if (!fs::exists(fs::symlink_status(folder, error))) {
                continue;
            }
            fs::remove_all(folder, error);
            if (error) {
                qCCritical(storageActionsLog).noquote() << QString::fromStdString("storage_model_remove_failed id=" + id);
                continue;
            }
            qCInfo(pinnedModelStoreLog).noquote() << QString::fromStdString("pinned_model_removed release=" + model->modelReleaseID);
            removed = true;
        }
        if (!removed) {
            qCCritical(storageActionsLog).noquote() << QString::fromStdString("storage_model_remove_missing id=" + id);
        }
    }
}

void deleteAudio(const std::set<std::string>& meetingIDs, MeetingsDatabase& db, const fs::path& storeDir)
{
    for (const std::string& id : meetingIDs) {
        const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
        const auto outcome = MeetingAudioPurge::purgeAudio(id, db, storeDir, now, MeetingPurge::removeFile);
        if (outcome.failed > 0 || outcome.registryUnreadable) {
            qCCritical(storageActionsLog).noquote()
                << QString::fromStdString("storage_audio_delete_incomplete failed=" + std::to_string(outcome.failed));
        }
    }
}

std::expected<void, RemoveAllDataError> removeAll(const RemoveAllFolders& folders)
{
    std::vector<fs::path> list {folders.dataDir, folders.logsDir, folders.cachesDir};
    if (folders.speechPackageDir) {
        list.push_back(*folders.speechPackageDir);
    }
    for (const fs::path& folder : list) {
        if (auto refused = refusal(folder, folders.home)) {
            qCCritical(storageActionsLog).noquote() << QString::fromStdString(
                "storage_remove_all_refused at=" + folder.filename().string());
            return std::unexpected(*refused);
        }
    }
    for (const fs::path& folder : list) {
        if (!removeKeeping(folder, folders.keep)) {
            qCCritical(storageActionsLog).noquote()
                << QString::fromStdString("storage_remove_all_failed at=" + folder.filename().string());
        }
    }
    return {};
}

bool writeRequest(const fs::path& dataDir, long pid)
{
    std::ofstream out(dataDir / requestFileName, std::ios::trunc);
    out << pid << '\n';
    out.flush();
    return static_cast<bool>(out);
}

void withdrawRequest(const fs::path& dataDir)
{
    std::error_code ignored;
    fs::remove(dataDir / requestFileName, ignored);
}

bool requestPending(const fs::path& dataDir)
{
    std::ifstream in(dataDir / requestFileName);
    long pid = 0;
    if (!(in >> pid)) {
        return false;
    }
    // The asking process must have ended: its databases are closed and nothing writes any more.
    return pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}

bool request(const fs::path& dataDir, const std::function<void()>& pause, const std::function<void()>& resume,
             const std::function<bool()>& relaunch)
{
    if (!writeRequest(dataDir, static_cast<long>(::getpid()))) {
        qCCritical(storageActionsLog).noquote() << "storage_remove_all_not_started reason=request_unwritable";
        return false;
    }
    if (pause) pause();
    if (relaunch && relaunch()) {
        qCInfo(storageActionsLog).noquote() << "storage_remove_all_requested";
        return true;
    }
    withdrawRequest(dataDir);
    if (resume) resume();
    qCCritical(storageActionsLog).noquote() << "storage_remove_all_not_started reason=relaunch_failed";
    return false;
}

bool carryOutPendingRequest(const RemoveAllFolders& folders)
{
    if (!requestPending(folders.dataDir)) {
        return false;
    }
    const auto removed = removeAll(folders);
    withdrawRequest(folders.dataDir);  // a refused removal must not come back at every launch
    if (removed) {
        qCInfo(storageActionsLog).noquote() << "storage_remove_all_done";
    }
    return true;
}

}  // namespace StorageRemoval

StorageActions StorageActions::live(std::shared_ptr<MeetingsDatabase> meetings, fs::path storeDir, fs::path pinnedRoot,
                                    fs::path localRoot, const ModelManifest::Document* manifest,
                                    std::function<void()> removeAllData)
{
    StorageActions actions;
    actions.removeModels = [manifest, roots = std::vector<fs::path> {pinnedRoot, localRoot}](const std::set<std::string>& ids) {
        static const ModelManifest::Document empty;
        StorageRemoval::removeModels(ids, manifest ? *manifest : empty, roots);
    };
    actions.deleteAudio = [meetings, storeDir](const std::set<std::string>& ids) {
        if (meetings) StorageRemoval::deleteAudio(ids, *meetings, storeDir);
    };
    actions.removeAllData = std::move(removeAllData);
    return actions;
}
