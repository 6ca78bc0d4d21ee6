#pragma once

#include "Storage/StorageCategory.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// How each category is measured and how much the data volume has free; both callable from
// any thread.
struct StorageMeasuring {
    std::function<StorageSize(StorageCategory, const std::filesystem::path& exportFolder)> measure;
    std::function<std::optional<std::int64_t>()> availableBytes;
};

// Where the live measurements look.
struct StorageFolders {
    std::filesystem::path dataDir;
    std::filesystem::path logsDir;
    std::filesystem::path cachesDir;  // "com.tallyhollow.app" in the user's cache folder
    // The running program and, beside it, its companion tools.
    std::vector<std::filesystem::path> applicationFiles;
};

namespace StorageSources {

// The application's measurements: folder sizes by allocated blocks, the recordings folder less
// the downloaded copies (never below 0), the databases with their "-wal" and "-shm" files.
StorageMeasuring live(StorageFolders folders, std::function<std::int64_t()> recordingCacheBytes,
                      std::function<std::int64_t()> installedModelBytes);

}  // namespace StorageSources

// The disk use of every category and the volume's free space. Main thread; the measuring
// runs on workers, one category after another, each result published as it arrives.
class StorageInventory : public QObject {
    Q_OBJECT
public:
    StorageInventory(std::function<std::filesystem::path()> exportDirectory, StorageMeasuring sources,
                     QObject* parent = nullptr);

    const std::map<StorageCategory, StorageSize>& sizes() const noexcept { return m_sizes; }
    std::optional<std::int64_t> availableBytes() const noexcept { return m_available; }
    bool isMeasuring() const noexcept { return m_measuring > 0; }

    // Every category once; earlier sizes stay until each is replaced.
    QCoro::Task<void> measure();

    // Known sizes of every category but exports.
    std::int64_t totalBytes() const;
    std::int64_t bytes(StorageBarSegment segment) const;
    std::map<StorageBarSegment, std::int64_t> bytesBySegment() const;

Q_SIGNALS:
    void sizesChanged();
    void availableBytesChanged();
    void isMeasuringChanged();

private:
    std::function<std::filesystem::path()> m_exportDirectory;
    StorageMeasuring m_sources;
    std::map<StorageCategory, StorageSize> m_sizes;
    std::optional<std::int64_t> m_available;
    int m_measuring = 0;
};
