#pragma once

#include "Storage/StorageActions.h"
#include "Storage/StorageDetail.h"
#include "Support/AppPaths.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class AppSettings;
class MeetingsDatabase;
class StorageInventory;

struct StorageWiring {
    AppSettings& settings;
    std::shared_ptr<MeetingsDatabase> meetings;
    const AppPaths& paths;
    std::filesystem::path logsDir;
    // The running program; its companion tools are looked for beside it.
    std::filesystem::path executable;
    const Environment& environment;
    // Asks for all data to go (the application stops, quits and starts again empty).
    std::function<void()> removeAllData;
};

// The inventory, the detail provider and the actions the storage pane works with, built once.
struct StorageServices {
    std::unique_ptr<StorageInventory> inventory;
    std::shared_ptr<const StorageDetailProvider> detail;
    StorageActions actions;
    std::function<StorageMeetingCounts()> meetingCounts;  // any thread
    std::function<std::filesystem::path(StorageCategory)> folderFor;  // main thread
};

StorageServices makeStorageServices(const StorageWiring& wiring);

namespace StorageLocations {

// "com.tallyhollow.app" in $XDG_CACHE_HOME (else ~/.cache).
std::filesystem::path cachesDir(const Environment& environment);
// The four folders Remove All Data deletes, as this process sees them.
RemoveAllFolders removeAllFolders(const AppPaths& paths, const std::filesystem::path& logsDir, const Environment& environment);

}  // namespace StorageLocations
