#pragma once

#include "Audio/Store/AudioFileUse.h"
#include "Meetings/Database/MeetingRows.h"
#include "Offload/Destinations/OffloadDestinationStore.h"
#include "Offload/ResolvedAudio.h"
#include "Support/CancellationToken.h"
#include "Support/JsonEncoding.h"

#include <QPointer>
#include <QPromise>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class AudioTransferQueue;
class MeetingsDatabase;
class VaultKeyProvider;
struct MeetingRecord;

// Where a meeting's moved audio can be read now, and bringing it back as a local copy that
// expires 21,600 s after its last use. A plain value, copied freely; the blocking members are a
// worker's business, the tasks run on the main thread and put their work on workers.
struct OffloadPlayback {
    static constexpr std::chrono::seconds copyLifetime {21'600};
    using Clock = std::function<jsonenc::Timestamp()>;
    using Leases = std::vector<std::shared_ptr<AudioFileUse::Lease>>;

    // The live destination of a stored id (the destination store's): null when none is stored
    // or its kind is unknown; an error when the row cannot be read or built. Blocking.
    using Destinations = std::function<std::expected<DestinationPtr, DestinationError>(const std::string& id)>;

    Destinations destinations;
    std::shared_ptr<MeetingsDatabase> db;
    std::filesystem::path storeDir;
    std::shared_ptr<const VaultKeyProvider> keyProvider {};
    QPointer<AudioTransferQueue> queue {};
    std::function<void()> meetingsDidChange = [] { };
    Clock clock {};

    jsonenc::Timestamp now() const;

    // Blocking; never fails.
    ResolvedAudio resolve(const MeetingRecord& record) const;
    ResolvedAudio resolve(const ArtifactRow& row) const;
    // Blocking.
    std::expected<std::set<ArtifactKind>, DestinationError> sourceKinds(const std::string& slug) const;
    std::expected<void, DestinationError> verify(const std::filesystem::path& file, const ArtifactRow& row,
                                                 const CancellationToken& cancel = {}) const;
    bool isCached(const ArtifactRow& row) const;
    std::expected<void, DestinationError> fetch(const ArtifactRow& row, const CancellationToken& cancel = {}) const;
    // The use handler that moves a fetched copy's expiry on each lease taken or released.
    void observe(const ArtifactRow& row) const;

    // Main thread: every moved file of these kinds gets a local copy, each a foreground transfer.
    // One download at a time; a file's check and install overlap the next file's download. The
    // first failure in file order is the one reported. Posts meetingsDidChange when all are done.
    QCoro::Task<std::expected<void, DestinationError>> downloadBack(std::string slug, std::set<ArtifactKind> kinds,
                                                                    CancellationToken cancel = {}) const;
    // downloadBack, then a lease on every file of those kinds, in database order.
    QCoro::Task<std::expected<Leases, DestinationError>> acquireAudio(std::string slug, std::set<ArtifactKind> kinds,
                                                                      CancellationToken cancel = {}) const;

    // A file's fetch through the queue: none when cancelled before its turn.
    using QueuedFetch = std::optional<std::expected<void, DestinationError>>;

private:
    // One file through the queue as a foreground transfer; `downloaded` finishes once its bytes
    // are all here or it ended, whichever comes first.
    static QCoro::Task<QueuedFetch> queuedFetch(OffloadPlayback self, ArtifactRow row, CancellationToken cancel,
                                                std::shared_ptr<QPromise<void>> downloaded);
    // fetch; true when a copy was installed (its "download" intent ended with it), false when
    // the cached copy only had its expiry moved. `downloaded` is called once a copy's bytes have
    // all arrived, before they are checked, synced and installed (again if another copy is tried).
    std::expected<bool, DestinationError> fetchCopy(const ArtifactRow& row, const CancellationToken& cancel,
                                                    const std::function<void()>& downloaded = {}) const;
    ResolvedAudio resolveExternal(const ArtifactRow& row, const std::string& destinationID,
                                  const std::string& remoteKey) const;
};
