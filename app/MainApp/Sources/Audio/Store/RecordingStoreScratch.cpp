// Decrypted scratch copies: plaintext of stored recordings in a private folder per launch,
// swept at the next launch.
#include "Audio/Store/RecordingStore.h"

#include "Audio/Store/StoreFiles.h"
#include "Support/AppPaths.h"
#include "Support/FileDescriptor.h"
#include "Support/Logging.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

TALLYHOLLOW_DECLARE_LOG(recordingStoreLog)

namespace fs = std::filesystem;

namespace {

std::string newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

}  // namespace

fs::path RecordingStore::scratchRoot()
{
    static const fs::path root = AppPaths::current().scratchDir / "tallyhollow-decrypted";
    return root;
}

fs::path RecordingStore::launchScratchDir()
{
    static const fs::path launch = scratchRoot() / newUuid();  // thread-safe once per process
    return launch;
}

std::expected<fs::path, RecordingStoreError> RecordingStore::scratchDirectory()
{
    // Each level is checked: a link or a folder someone else could enter is refused.
    for (const fs::path& folder : {scratchRoot().parent_path(), scratchRoot(), launchScratchDir()}) {
        if (auto ensured = storefiles::ensureOwnerOnlyFolder(folder); !ensured) {
            return std::unexpected(ensured.error());
        }
    }
    return launchScratchDir();
}

std::expected<fs::path, RecordingStoreError> RecordingStore::materialise(RecordingReader& reader, const DiskSpace& space,
                                                                         const CancellationToken& cancel)
{
    auto folder = scratchDirectory();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const auto size = std::int64_t(std::min<std::uint64_t>(reader.plaintextSize(), INT64_MAX));
    if (!space.hasRoom(size, *folder, 0)) {
        const VolumeCapacities capacities = space.read(*folder);
        return std::unexpected(
            outOfSpace(size, DiskSpace::effectiveAvailable(capacities.important, capacities.plain).value_or(0)));
    }
    const fs::path copy = *folder / (newUuid() + ".wav");
    if (auto streamed = stream(reader, copy, cancel); !streamed) {
        discard(copy);
        return std::unexpected(streamed.error());
    }
    return copy;
}

QCoro::Task<std::expected<fs::path, RecordingStoreError>> RecordingStore::materialise(fs::path url,
                                                                                      std::optional<VaultRootKey> key,
                                                                                      CancellationToken cancel,
                                                                                      DiskSpace space)
{
    using Result = std::expected<fs::path, RecordingStoreError>;
    QPromise<Result> promise;
    QFuture<Result> future = promise.future();
    // Off the caller's thread; only values cross. A cancelled wait stops the copy at the next
    // block through the shared token, and the partial copy is discarded there.
    std::thread([promise = std::move(promise), url, key = std::move(key), cancel, space]() mutable {
        promise.start();
        auto reader = RecordingReader::open(url, key);
        if (!reader) {
            promise.addResult(Result(std::unexpected(reader.error())));
        } else {
            auto copy = materialise(**reader, space, cancel);
            (*reader)->close();
            promise.addResult(std::move(copy));
        }
        promise.finish();
    }).detach();
    co_return co_await future;
}

std::expected<void, RecordingStoreError> RecordingStore::stream(RecordingReader& reader, const fs::path& to,
                                                                const CancellationToken& cancel)
{
    if (::unlink(to.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(RecordingStoreError::fileError("remove", errno, to));
    }
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid()) {
        return std::unexpected(RecordingStoreError::simple(RecordingStoreError::Kind::unknownWrite));
    }
    if (::fchmod(out.get(), 0600) != 0) {
        return std::unexpected(RecordingStoreError::fileError("setMode", errno, to));
    }
    for (std::uint64_t offset = 0; offset < reader.plaintextSize();) {
        if (cancel.isCancelled()) {
            return std::unexpected(RecordingStoreError::simple(RecordingStoreError::Kind::cancelled));
        }
        auto block = reader.read(offset, storefiles::blockSize);
        if (!block) {
            return std::unexpected(block.error());
        }
        if (block->empty()) {
            break;
        }
        if (!storefiles::writeFully(out.get(), block->data(), block->size())) {
            return std::unexpected(RecordingStoreError::fileError("write", errno, to));
        }
        offset += block->size();
    }
    if (::fsync(out.get()) != 0) {
        return std::unexpected(RecordingStoreError::fileError("sync", errno, to));
    }
    out.close();
    return {};
}

void RecordingStore::discard(const fs::path& url)
{
    if (::unlink(url.c_str()) != 0 && errno != ENOENT) {
        const auto error = RecordingStoreError::fileError("remove", errno, url);
        qCCritical(recordingStoreLog).noquote()
            << QStringLiteral("Could not remove decrypted plaintext: %1").arg(QString::fromStdString(error.userMessage()));
    }
}

std::expected<void, RecordingStoreError> RecordingStore::install(const fs::path& file, const fs::path& destination)
{
    return storefiles::install(file, destination);
}

int RecordingStore::sweepScratchLeftovers(const fs::path& root, const fs::path& keeping)
{
    std::error_code error;
    fs::directory_iterator entries(root, error);
    if (error) {
        return 0;
    }
    const fs::path kept = storefiles::standardised(fs::weakly_canonical(keeping, error));
    int removed = 0;
    for (const fs::directory_entry& entry : entries) {
        std::error_code entryError;
        if (storefiles::standardised(fs::weakly_canonical(entry.path(), entryError)) == kept) {
            continue;
        }
        // Links are not followed: only real folders of earlier launches go.
        if (!entry.is_directory(entryError) || entry.is_symlink(entryError) || entryError) {
            continue;
        }
        std::error_code removeError;
        fs::remove_all(entry.path(), removeError);
        if (removeError) {
            qCCritical(recordingStoreLog).noquote() << QStringLiteral("Could not remove a leftover scratch dir: %1")
                                                           .arg(QString::fromStdString(removeError.message()));
            continue;
        }
        ++removed;
    }
    return removed;
}
