#include "Storage/StorageInventory.h"

#include "Storage/DirectorySize.h"
#include "Support/DiskSpace.h"
#include "Support/WorkerThreads.h"

#include <QPointer>

namespace fs = std::filesystem;

namespace StorageSources {

namespace {

std::vector<fs::path> withCompanions(const fs::path& database)
{
    return {database, fs::path(database.string() + "-wal"), fs::path(database.string() + "-shm")};
}

}  // namespace

StorageMeasuring live(StorageFolders folders, std::function<std::int64_t()> recordingCacheBytes,
                      std::function<std::int64_t()> installedModelBytes)
{
    StorageMeasuring sources;
    sources.measure = [folders, recordingCacheBytes, installedModelBytes](StorageCategory category,
                                                                           const fs::path& exportFolder) -> StorageSize {
        const fs::path& data = folders.dataDir;
        switch (category) {
        case StorageCategory::models:
            return StorageSize::of(installedModelBytes ? installedModelBytes() : 0);
        case StorageCategory::recordings: {
            const std::int64_t folder = DirectorySize::bytes(data / "recordings").value_or(0);
            const std::int64_t cache = recordingCacheBytes ? recordingCacheBytes() : 0;
            return StorageSize::of(std::max<std::int64_t>(0, folder - cache));
        }
        case StorageCategory::recordingCache:
            return StorageSize::of(recordingCacheBytes ? recordingCacheBytes() : 0);
        case StorageCategory::meetingText: {
            auto files = withCompanions(data / "vault.sqlite");
            for (auto& file : withCompanions(data / "meetings.sqlite")) files.push_back(std::move(file));
            return StorageSize::of(DirectorySize::bytes(files));
        }
        case StorageCategory::logs:
            return StorageSize {DirectorySize::bytes(folders.logsDir)};
        case StorageCategory::application:
            return StorageSize::of(DirectorySize::bytes(folders.applicationFiles));
        case StorageCategory::otherAppData: {
            auto files = withCompanions(data / "ops.sqlite");
            files.push_back(data / "transfer-envelope.json");
            return StorageSize::of(DirectorySize::bytes(files) + DirectorySize::bytes(data / "capture").value_or(0)
                                   + DirectorySize::bytes(data / "ipc").value_or(0));
        }
        case StorageCategory::caches:
            return StorageSize {DirectorySize::bytes(folders.cachesDir)};
        case StorageCategory::exports:
            return StorageSize {DirectorySize::bytes(exportFolder)};
        }
        return StorageSize::of(0);
    };
    sources.availableBytes = [data = folders.dataDir]() -> std::optional<std::int64_t> {
        const VolumeCapacities capacities = DiskSpace().read(data);
        return DiskSpace::effectiveAvailable(capacities.important, capacities.plain);
    };
    return sources;
}

}  // namespace StorageSources

StorageInventory::StorageInventory(std::function<fs::path()> exportDirectory, StorageMeasuring sources, QObject* parent)
    : QObject(parent), m_exportDirectory(std::move(exportDirectory)), m_sources(std::move(sources))
{
}

QCoro::Task<void> StorageInventory::measure()
{
    QPointer<StorageInventory> self(this);
    if (++m_measuring == 1) {
        Q_EMIT isMeasuringChanged();
    }
    // The free space is a statvfs call: cheap, but still disk, so it too leaves the GUI thread.
    QFuture<std::optional<std::int64_t>> reading = runOnWorker([available = m_sources.availableBytes] {
        return available ? available() : std::optional<std::int64_t> {};
    });
    const std::optional<std::int64_t> available = co_await reading;
    if (!self) co_return;
    if (available != m_available) {
        m_available = available;
        Q_EMIT availableBytesChanged();
    }
    const fs::path exportFolder = m_exportDirectory ? m_exportDirectory() : fs::path();
    for (const StorageCategory category : allStorageCategories) {
        QFuture<StorageSize> measuring = runOnWorker([measure = m_sources.measure, category, exportFolder] {
            return measure ? measure(category, exportFolder) : StorageSize::of(0);
        });
        const StorageSize size = co_await measuring;
        if (!self) co_return;
        m_sizes[category] = size;
        Q_EMIT sizesChanged();  // each result as it arrives, so the rows fill in one by one
    }
    if (--m_measuring == 0) {
        Q_EMIT isMeasuringChanged();
    }
}

std::int64_t StorageInventory::totalBytes() const
{
    std::int64_t total = 0;
    for (const auto& [category, size] : m_sizes) {
        if (category != StorageCategory::exports) total += size.orZero();
    }
    return total;
}

std::int64_t StorageInventory::bytes(StorageBarSegment segment) const
{
    std::int64_t total = 0;
    for (const auto& [category, size] : m_sizes) {
        if (StorageCategoryText::segment(category) == segment) total += size.orZero();
    }
    return total;
}

std::map<StorageBarSegment, std::int64_t> StorageInventory::bytesBySegment() const
{
    std::map<StorageBarSegment, std::int64_t> segments;
    for (const StorageBarSegment segment : allStorageBarSegments) {
        segments[segment] = bytes(segment);
    }
    return segments;
}
