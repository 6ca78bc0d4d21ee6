#pragma once

#include "Inference/ModelManifest.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class MeetingsDatabase;

// The folders Remove All Data deletes, in order, and what inside them must stay.
struct RemoveAllFolders {
    std::filesystem::path dataDir;
    std::filesystem::path logsDir;
    std::filesystem::path cachesDir;
    std::optional<std::filesystem::path> speechPackageDir;  // none when it cannot be determined
    // Folders of storage destinations that may lie inside a removed folder: kept, with the
    // folders above them.
    std::vector<std::filesystem::path> keep;
    std::filesystem::path home;
};

struct RemoveAllDataError {
    enum class Kind { symbolicLink, rootFolder, homeOrAbove };
    Kind kind;
    std::filesystem::path folder;
    std::string userMessage() const;
    friend bool operator==(const RemoveAllDataError&, const RemoveAllDataError&) = default;
};

// The storage pane's destructive operations. Synchronous: the caller picks the thread (the
// pane runs them on a worker). Problems go to the log; each item's failure leaves the others.
struct StorageActions {
    std::function<void(const std::set<std::string>& stableIDs)> removeModels;
    std::function<void(const std::set<std::string>& meetingIDs)> deleteAudio;
    // Asks for everything to go; the application's wiring stops its work, quits and lets the
    // next launch delete the folders before it opens anything.
    std::function<void()> removeAllData;

    static StorageActions live(std::shared_ptr<MeetingsDatabase> meetings, std::filesystem::path storeDir,
                               std::filesystem::path pinnedRoot, std::filesystem::path localRoot,
                               const ModelManifest::Document* manifest, std::function<void()> removeAllData);
};

namespace StorageRemoval {

// Each model's folder under both roots; unknown ids are skipped without a line.
void removeModels(const std::set<std::string>& stableIDs, const ModelManifest::Document& manifest,
                  const std::vector<std::filesystem::path>& roots);
// Each meeting's local audio; logs one "incomplete" line for a meeting that kept a file.
void deleteAudio(const std::set<std::string>& meetingIDs, MeetingsDatabase& db, const std::filesystem::path& storeDir);

// Refuses the whole removal when a folder is a symbolic link, "/", the home folder or above it;
// otherwise removes the four folders in order, each failure logged and the next still removed.
std::expected<void, RemoveAllDataError> removeAll(const RemoveAllFolders& folders);

// The request a running instance leaves for the next launch: the marker in the data folder,
// naming the process that asked, so only a launch after that process has ended acts on it.
inline constexpr const char* requestFileName = ".remove-all-data";
bool writeRequest(const std::filesystem::path& dataDir, long pid);
void withdrawRequest(const std::filesystem::path& dataDir);
// True when a request is waiting and the process that wrote it is gone.
bool requestPending(const std::filesystem::path& dataDir);

// Leaves the request, pauses the sweeps and relaunches; when the relaunch cannot start, the
// request is withdrawn and the sweeps resume, so nothing is removed later by surprise.
bool request(const std::filesystem::path& dataDir, const std::function<void()>& pause, const std::function<void()>& resume,
             const std::function<bool()>& relaunch);

// At launch, before anything is opened: carries out a waiting request. True when it ran.
bool carryOutPendingRequest(const RemoveAllFolders& folders);

}  // namespace StorageRemoval
