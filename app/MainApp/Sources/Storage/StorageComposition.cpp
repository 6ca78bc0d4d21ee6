#include "Storage/StorageComposition.h"

#include "Inference/InstalledModelInventory.h"
#include "Inference/LlamaModelCatalog.h"
#include "Inference/ModelFolderCleanup.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Settings/Store/AppSettings.h"
#include "Storage/DirectorySize.h"
#include "Storage/StorageInventory.h"
#include "Storage/StorageSources.h"

#include <mutex>

namespace fs = std::filesystem;

namespace {

// What the workers need of the settings, copied on the main thread whenever it changes.
class SettingsSnapshot {
public:
    struct Values {
        bool diarize = false;
        bool vadEnabled = false;
        std::string localModel;
        fs::path exportDir;
    };
    void set(Values values)
    {
        const std::lock_guard lock(m_mutex);
        m_values = std::move(values);
    }
    Values get() const
    {
        const std::lock_guard lock(m_mutex);
        return m_values;
    }

private:
    mutable std::mutex m_mutex;
    Values m_values;
};

}  // namespace

namespace StorageLocations {

fs::path cachesDir(const Environment& environment)
{
    const auto cache = environment.find("XDG_CACHE_HOME");
    if (cache != environment.end() && fs::path(cache->second).is_absolute()) {
        return fs::path(cache->second) / "com.tallyhollow.app";
    }
    const auto home = environment.find("HOME");
    return (home != environment.end() ? fs::path(home->second) : fs::path("/")) / ".cache" / "com.tallyhollow.app";
}

RemoveAllFolders removeAllFolders(const AppPaths& paths, const fs::path& logsDir, const Environment& environment)
{
    const auto home = environment.find("HOME");
    return RemoveAllFolders {
        .dataDir = paths.dataDir,
        .logsDir = logsDir,
        .cachesDir = cachesDir(environment),
        .speechPackageDir = LegacyCaptionModelCleanup::rootDirectory(),
        .keep = {},  // storage destinations' own folders join here once destinations exist
        .home = home != environment.end() ? fs::path(home->second) : fs::path(),
    };
}

}  // namespace StorageLocations

StorageServices makeStorageServices(const StorageWiring& wiring)
{
    static const ModelManifest::Document noManifest;
    const auto& shipped = ModelManifest::shipped();
    const ModelManifest::Document* manifest = shipped ? &*shipped : &noManifest;
    const AppPaths paths = wiring.paths;
    AppSettings* settings = &wiring.settings;
    const std::shared_ptr<MeetingsDatabase> db = wiring.meetings;

    auto snapshot = std::make_shared<SettingsSnapshot>();
    const auto update = [snapshot, settings, documents = paths.documentsExportDir] {
        snapshot->set({settings->diarize(), settings->vadEnabled(), settings->localModel().toStdString(),
                       settings->customExportDir().value_or(documents)});
    };
    update();
    for (auto signal : {&AppSettings::diarizeChanged, &AppSettings::vadEnabledChanged, &AppSettings::localModelChanged,
                        &AppSettings::customExportDirBookmarkChanged}) {
        QObject::connect(settings, signal, settings, update);
    }
    const auto exportDirectory = [snapshot] { return snapshot->get().exportDir; };

    StorageServices services;
    StorageFolders folders {paths.dataDir, wiring.logsDir, StorageLocations::cachesDir(wiring.environment),
                            {wiring.executable, wiring.executable.parent_path() / "tallyhollow-mcp",
                             wiring.executable.parent_path() / "llama-server"}};
    const auto recordingCacheBytes = [db, data = paths.dataDir]() -> std::int64_t {
        const auto entries = db ? db->cacheEntries() : std::expected<std::vector<AudioCacheEntry>, MeetingsDatabaseError> {};
        if (!entries) return 0;
        std::vector<fs::path> files;
        for (const auto& entry : *entries) files.push_back(data / entry.relPath);
        return DirectorySize::bytes(files);
    };
    const auto installedModelBytes = [manifest, pinned = paths.pinnedModelsDir, local = paths.localModelsDir] {
        return StorageSources::installedModelBytes(*manifest, pinned, local);
    };
    services.inventory = std::make_unique<StorageInventory>(
        exportDirectory, StorageSources::live(std::move(folders), recordingCacheBytes, installedModelBytes));

    const auto catalog = LlamaModelCatalog::all();
    StorageModelSizes sizes {paths.pinnedModelsDir, paths.localModelsDir,
                             [catalog, local = paths.localModelsDir](const ModelManifest::Model& model) -> std::int64_t {
                                 for (const auto& entry : catalog) {
                                     if (entry.manifestStableID == model.stableID) {
                                         return DirectorySize::bytes(std::vector<fs::path> {local / entry.modelReleaseID / entry.file});
                                     }
                                 }
                                 return 0;
                             }};
    services.meetingCounts = [db] { return db ? StorageSources::meetingCounts(*db) : StorageMeetingCounts {}; };
    services.detail = std::make_shared<const StorageDetailProvider>(StorageDetail::live({
        .manifest = manifest,
        .modelSizes = sizes,
        .inUseStableIDs = [snapshot, catalog] {
            const auto values = snapshot->get();
            return InstalledModelInventory::inUseStableIDs(values.diarize, values.vadEnabled, values.localModel, catalog);
        },
        .recordingRows = [db, store = settings->storeDir()] {
            return db ? StorageSources::recordingRows(*db, store, StorageDetail::abbreviatedDay) : std::vector<StorageDetailRow> {};
        },
        .meetingCounts = services.meetingCounts,
        .exportDirectory = exportDirectory,
        .logsDir = wiring.logsDir,
    }));
    services.actions = StorageActions::live(db, settings->storeDir(), paths.pinnedModelsDir, paths.localModelsDir, manifest,
                                            wiring.removeAllData);
    services.folderFor = [exportDirectory, logs = wiring.logsDir, data = paths.dataDir](StorageCategory category) {
        switch (category) {
        case StorageCategory::exports: return exportDirectory();
        case StorageCategory::logs: return logs;
        default: return data;
        }
    };
    return services;
}
