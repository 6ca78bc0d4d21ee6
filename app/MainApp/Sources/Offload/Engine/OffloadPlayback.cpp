#include "Offload/Engine/OffloadPlayback.h"

#include "Audio/Store/AudioFileIntegrity.h"
#include "Audio/Store/OffloadTransfer.h"
#include "Audio/Store/RecordingStore.h"
#include "Audio/Store/StoreFiles.h"
#include "Meetings/Database/MeetingRecord.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Offload/Engine/AudioTransferQueue.h"
#include "Offload/Engine/FetchedCopyCheck.h"
#include "Support/FileDescriptor.h"
#include "Support/WorkerThreads.h"
#include "Vault/VaultKeyProvider.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fs = std::filesystem;

namespace {

using K = OffloadError::Kind;

DestinationError databaseError(const MeetingsDatabaseError& error)
{
    return DestinationError::library(error.userMessage());
}

bool sameSeal(const SealedArtifactHeader& header, const ArtifactSeal& seal)
{
    return header.keyID == seal.keyID && header.nonceBase == seal.nonceBase && header.chunkSize == seal.chunkSize &&
           header.plaintextSize == seal.plaintextSize;
}

DestinationPtr build(const OffloadPlayback::Destinations& destinations, const std::string& id)
{
    if (!destinations) return {};
    auto destination = destinations(id);
    return destination ? *destination : DestinationPtr();
}

// 0, or the errno of opening or syncing `file`.
int syncFile(const fs::path& file)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0) return errno;
    return 0;
}

// Removes a temporary download however an attempt leaves.
struct TemporaryDownload {
    fs::path url;
    AudioFileUse::Lease lease {url};
    ~TemporaryDownload()
    {
        lease.release();
        std::error_code ignored;
        fs::remove(url, ignored);
    }
};

}  // namespace

jsonenc::Timestamp OffloadPlayback::now() const
{
    if (clock) return clock();
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

ResolvedAudio OffloadPlayback::resolve(const MeetingRecord& record) const
{
    switch (record.audioLocation.kind()) {
    case MeetingAudioLocation::Kind::absent:
        return resolvedaudio::Unavailable {};
    case MeetingAudioLocation::Kind::local:
        if (!record.mixURL) return resolvedaudio::Unavailable {};
        return resolvedaudio::Playable {*record.mixURL, storeDir, std::nullopt};
    case MeetingAudioLocation::Kind::offloaded:
        break;
    }
    const auto meeting = db->meetingBySlug(record.slug);
    if (!meeting || !*meeting) return resolvedaudio::Unavailable {};
    const auto rows = db->offloadedAudioArtifacts((*meeting)->id);
    if (!rows) return resolvedaudio::Unavailable {};
    const auto mix = std::ranges::find_if(*rows, [](const ArtifactRow& row) { return row.kind == ArtifactKind::mix; });
    if (mix == rows->end()) return resolvedaudio::Unavailable {};
    return resolveExternal(*mix, record.audioLocation.destinationID(), record.audioLocation.remoteKey());
}

ResolvedAudio OffloadPlayback::resolve(const ArtifactRow& row) const
{
    if (!row.destinationID || !row.remoteKey) return resolvedaudio::Unavailable {};
    return resolveExternal(row, *row.destinationID, *row.remoteKey);
}

ResolvedAudio OffloadPlayback::resolveExternal(const ArtifactRow& row, const std::string& destinationID,
                                               const std::string& remoteKey) const
{
    const fs::path local = storeDir / row.relPath;
    if (isCached(row) && fs::exists(local)) return resolvedaudio::Playable {local, storeDir, std::nullopt};

    const auto copies = db->externalCopies(row);
    std::optional<ResolvedAudio> result;
    for (const AudioExternalCopy& copy : copies ? *copies : std::vector<AudioExternalCopy>()) {
        const DestinationPtr destination = build(destinations, copy.destinationID);
        if (!destination) continue;
        if (!destination->capabilities().canReadInPlace) {
            result = resolvedaudio::NeedsDownload {destination->displayName()};
            continue;
        }
        if (!destination->isConnected()) continue;
        const auto inPlace = destination->localReadableURL(copy.remoteKey);
        const auto scope = destination->playbackScopeURL();
        if (!inPlace || !scope) {
            if (!result) result = resolvedaudio::Missing {destination->displayName()};
            continue;
        }
        const auto seal = row.seal();
        const auto header = seal ? RecordingStore::storedHeader(*inPlace)
                                 : std::expected<std::optional<SealedArtifactHeader>, RecordingStoreError>();
        if (seal && header && *header && sameSeal(**header, *seal)) {
            return resolvedaudio::Playable {*inPlace, *scope, destination->displayName()};
        }
        result = resolvedaudio::VerificationFailed {};
    }
    if (result) return *result;

    const DestinationPtr destination = build(destinations, destinationID);
    if (!destination) return resolvedaudio::Disconnected {"the recording\u2019s destination in Settings"};
    if (!destination->capabilities().canReadInPlace) return resolvedaudio::NeedsDownload {destination->displayName()};
    if (!destination->isConnected()) return resolvedaudio::Disconnected {destination->displayName()};
    if (!destination->localReadableURL(remoteKey)) return resolvedaudio::Missing {destination->displayName()};
    // There, but no copy row vouches for it and its header was not checked: fetch and verify it.
    return resolvedaudio::NeedsDownload {destination->displayName()};
}

std::expected<std::set<ArtifactKind>, DestinationError> OffloadPlayback::sourceKinds(const std::string& slug) const
{
    const auto meeting = db->meetingBySlug(slug);
    if (!meeting) return std::unexpected(databaseError(meeting.error()));
    if (!*meeting) return std::unexpected(DestinationError::of(K::missingFile));
    const auto rows = db->artifacts((*meeting)->id);
    if (!rows) return std::unexpected(databaseError(rows.error()));
    const auto has = [&](ArtifactKind kind) {
        return std::ranges::any_of(*rows, [kind](const ArtifactRow& row) { return row.kind == kind; });
    };
    if (has(ArtifactKind::app) && has(ArtifactKind::mic)) return std::set {ArtifactKind::app, ArtifactKind::mic};
    return std::set {ArtifactKind::mix};
}

std::expected<void, DestinationError> OffloadPlayback::verify(const fs::path& file, const ArtifactRow& row,
                                                              const CancellationToken& cancel) const
{
    const std::optional<VaultRootKey> key = keyProvider ? keyProvider->currentKey() : std::nullopt;
    const auto digest = AudioFileIntegrity::inspect(file, key, cancel);
    if (!digest) {
        if (digest.error().kind == RecordingStoreError::Kind::cancelled) return std::unexpected(DestinationError::cancelled());
        return std::unexpected(DestinationError::of(K::verificationFailed));
    }
    const auto identity = db->audioIdentity(row);
    if (!identity) return std::unexpected(databaseError(identity.error()));
    if (*identity) {
        if ((*identity)->sha256 == digest->sha256 && (*identity)->byteSize == digest->byteSize) return {};
        return std::unexpected(DestinationError::of(K::verificationFailed));
    }
    const auto seal = row.seal();
    if (!key || !seal) return std::unexpected(DestinationError::of(K::verificationFailed));
    const auto header = RecordingStore::storedHeader(file);
    if (!header) return std::unexpected(DestinationError::of(K::verificationFailed));
    if (!*header || !sameSeal(**header, *seal)) return std::unexpected(DestinationError::of(K::verificationFailed));
    const auto saved = db->saveAudioIdentity(
        {row.meetingID, std::string(toString(row.kind)), row.relPath, digest->sha256, digest->byteSize});
    if (!saved) return std::unexpected(databaseError(saved.error()));
    return {};
}

bool OffloadPlayback::isCached(const ArtifactRow& row) const
{
    const auto entries = db->cacheEntries();
    if (!entries) return false;
    return std::ranges::any_of(*entries, [&](const AudioCacheEntry& entry) {
        return entry.meetingID == row.meetingID && entry.relPath == row.relPath;
    });
}

void OffloadPlayback::observe(const ArtifactRow& row) const
{
    std::weak_ptr<MeetingsDatabase> database = db;
    AudioFileUse::watch(storeDir / row.relPath, [database, relPath = row.relPath](AudioFileUse::Date at) {
        if (auto db = database.lock()) {
            (void)db->touchAudioCache(relPath, std::chrono::time_point_cast<std::chrono::milliseconds>(at) + copyLifetime);
        }
    });
}

std::expected<void, DestinationError> OffloadPlayback::fetch(const ArtifactRow& row,
                                                             const CancellationToken& cancel) const
{
    const auto fetched = fetchCopy(row, cancel);
    if (!fetched) return std::unexpected(fetched.error());
    return {};
}

std::expected<bool, DestinationError> OffloadPlayback::fetchCopy(const ArtifactRow& row,
                                                                 const CancellationToken& cancel,
                                                                 const std::function<void()>& downloaded) const
{
    const fs::path local = storeDir / row.relPath;
    AudioFileUse::Lease localLease(local);
    if (isCached(row) && fs::exists(local)) {
        if (auto touched = db->touchAudioCache(row.relPath, now() + copyLifetime); !touched) {
            return std::unexpected(databaseError(touched.error()));
        }
        return false;
    }
    auto copies = db->externalCopies(row);
    if (!copies) return std::unexpected(databaseError(copies.error()));
    if (copies->empty() && row.destinationID && row.remoteKey) {
        copies->push_back({row.meetingID, std::string(toString(row.kind)), row.relPath, *row.destinationID, *row.remoteKey});
    }
    const std::optional<VaultRootKey> key = keyProvider ? keyProvider->currentKey() : std::nullopt;
    const auto seal = row.seal();
    DestinationError last = DestinationError::of(K::notConfigured);
    for (const AudioExternalCopy& copy : *copies) {
        if (!destinations) continue;
        const auto built = destinations(copy.destinationID);
        if (!built) return std::unexpected(built.error());
        if (!*built) continue;
        const StorageDestination& destination = **built;

        TemporaryDownload temporary {OffloadLocalWrite::temporaryURL(storeDir)};
        const auto attempt = [&]() -> std::expected<void, DestinationError> {
            const auto object = destination.head(copy.remoteKey);
            if (!object) return std::unexpected(object.error());
            if (!*object) return std::unexpected(DestinationError::of(K::missingFile));
            // Checked as the bytes arrive, on a thread beside the download: the copy is not read again.
            FetchedCopyCheck check(temporary.url, key, std::uint64_t(std::max<std::int64_t>((*object)->size, 0)));
            const auto fetched = destination.downloadStreaming(
                copy.remoteKey, temporary.url,
                [&check](std::span<const std::uint8_t> bytes, std::uint64_t offset) {
                    return check.written(bytes, offset);
                },
                cancel);
            if (!fetched) return std::unexpected(fetched.error());
            if (downloaded) downloaded();
            const auto digest = check.finish(cancel);
            if (!digest) {
                if (digest.error().kind == RecordingStoreError::Kind::cancelled) {
                    return std::unexpected(DestinationError::cancelled());
                }
                return std::unexpected(DestinationError::of(K::verificationFailed));
            }
            if (cancel.isCancelled()) return std::unexpected(DestinationError::cancelled());
            // On the disk before the row that vouches for it: after a crash no row names a copy
            // whose bytes never left memory.
            if (const int failed = syncFile(temporary.url); failed != 0) {
                return std::unexpected(DestinationError::system(failed, "sync the fetched copy"));
            }
            // With no identity stored yet, the vault key and the recorded seal vouch for the copy.
            const bool mayStoreIdentity = key && seal && check.header() && sameSeal(*check.header(), *seal);
            const AudioIdentity identity {row.meetingID, std::string(toString(row.kind)), row.relPath, digest->sha256,
                                          digest->byteSize};
            const fs::path from = temporary.url;
            // One write: identity, the copy in place, its expiry and the end of its intent.
            const auto installed = db->installFetchedAudio(row, identity, mayStoreIdentity, now() + copyLifetime,
                                                           [from, local, folder = storeDir] {
                std::error_code ignored;
                fs::create_directories(local.parent_path(), ignored);
                // The new name, a folder made for it and the temporary name's end, on the disk
                // before the row commits.
                auto placed = storefiles::install(from, local);
                if (placed && local.parent_path() != folder) placed = storefiles::syncFolder(folder);
                if (placed) return std::error_code();
                if (!fs::exists(from, ignored)) fs::remove(local, ignored);  // renamed, not on the disk: no row, no copy
                return std::error_code(placed.error().systemError, std::generic_category());
            });
            if (!installed) return std::unexpected(databaseError(installed.error()));
            switch (installed->kind) {
            case FetchedAudioInstall::Kind::installed:
                break;
            case FetchedAudioInstall::Kind::gone:
                return std::unexpected(DestinationError::cancelled());
            case FetchedAudioInstall::Kind::missingArtifact:
                return std::unexpected(DestinationError::of(K::missingFile));
            case FetchedAudioInstall::Kind::otherBytes:
                return std::unexpected(DestinationError::of(K::verificationFailed));
            case FetchedAudioInstall::Kind::installFailed:
                return std::unexpected(DestinationError::system(installed->installError.value(),
                                                                installed->installError.message()));
            }
            observe(row);
            return {};
        }();
        if (attempt) return true;
        if (attempt.error().kind == DestinationError::Kind::cancelled) return std::unexpected(attempt.error());
        last = attempt.error();
    }
    return std::unexpected(last);
}

namespace {

std::optional<DestinationError> failureOf(const OffloadPlayback::QueuedFetch& outcome)
{
    if (!outcome) return DestinationError::cancelled();  // never let in: cancelled while it waited
    if (!*outcome) return outcome->error();
    return std::nullopt;
}

}  // namespace

QCoro::Task<OffloadPlayback::QueuedFetch> OffloadPlayback::queuedFetch(OffloadPlayback self, ArtifactRow row,
                                                                       CancellationToken cancel,
                                                                       std::shared_ptr<QPromise<void>> downloaded)
{
    if (!self.queue) {
        downloaded->finish();
        co_return std::nullopt;
    }
    const QString key = QString::fromStdString((self.storeDir / row.relPath).string());
    auto operation = [self, row, cancel, downloaded] {
        auto work = [self, row, cancel, downloaded]() -> std::expected<void, DestinationError> {
            if (cancel.isCancelled()) return std::unexpected(DestinationError::cancelled());
            const auto fetched = self.fetchCopy(row, cancel, [&downloaded] { downloaded->finish(); });
            if (!fetched) return std::expected<void, DestinationError>(std::unexpect, fetched.error());
            // An installed copy ended its intent in the same write.
            if (!*fetched) (void)self.db->finishAudioTransfer(row, false);
            return std::expected<void, DestinationError>();
        };
        return awaitOnWorker(std::move(work));
    };
    auto running = self.queue->run(key, true, cancel, std::move(operation));
    auto outcome = co_await std::move(running);
    // However it ended, whoever waits for the bytes goes on (finishing twice is harmless).
    downloaded->finish();
    co_return outcome;
}

QCoro::Task<std::expected<void, DestinationError>> OffloadPlayback::downloadBack(std::string slug,
                                                                                 std::set<ArtifactKind> kinds,
                                                                                 CancellationToken cancel) const
{
    const OffloadPlayback self = *this;  // the task may outlive the value it was called on
    auto db = self.db;
    auto read = [db, slug, kinds]() -> std::expected<std::vector<ArtifactRow>, DestinationError> {
        const auto meeting = db->meetingBySlug(slug);
        if (!meeting) return std::unexpected(databaseError(meeting.error()));
        if (!*meeting) return std::unexpected(DestinationError::of(K::missingFile));
        auto rows = db->offloadedAudioArtifacts((*meeting)->id);
        if (!rows) return std::unexpected(databaseError(rows.error()));
        std::erase_if(*rows, [&](const ArtifactRow& row) { return !kinds.contains(row.kind); });
        if (auto begun = db->beginAudioTransfers(*rows, std::nullopt); !begun) {
            return std::unexpected(databaseError(begun.error()));
        }
        return *rows;
    };
    auto reading = awaitOnWorker(std::move(read));
    const auto rows = co_await std::move(reading);
    if (!rows) co_return std::unexpected(rows.error());

    // Each file's download starts once the one before has all its bytes, so that file's check,
    // sync and install run beside the next download, not before it. One download at a time, and
    // at most two files in the queue's slots. Once a file fails, the one still running is stopped.
    CancellationToken running;
    const auto forwarded = cancel.onCancel([running]() mutable { running.cancel(); });
    std::optional<DestinationError> failure;
    std::optional<QCoro::Task<QueuedFetch>> previous;
    for (const ArtifactRow& row : *rows) {
        auto handoff = std::make_shared<QPromise<void>>();
        handoff->start();
        const QFuture<void> downloaded = handoff->future();
        auto current = queuedFetch(self, row, running, handoff);
        co_await downloaded;
        if (previous) {
            auto settling = std::move(*previous);
            previous.reset();
            failure = failureOf(co_await std::move(settling));
        }
        if (!failure && current.isReady()) failure = failureOf(co_await std::move(current));
        else previous = std::move(current);
        if (failure) break;
    }
    if (previous) {
        if (failure) running.cancel();
        auto settling = std::move(*previous);
        previous.reset();
        const auto last = failureOf(co_await std::move(settling));
        if (!failure) failure = last;
    }
    if (failure && failure->kind == DestinationError::Kind::cancelled) {
        auto clear = [db, rows = *rows] {
            for (const ArtifactRow& row : rows) (void)db->finishAudioTransfer(row, false);
            return 0;
        };
        auto clearing = awaitOnWorker(std::move(clear));
        co_await std::move(clearing);
    }
    if (failure) co_return std::unexpected(*failure);
    self.meetingsDidChange();
    co_return std::expected<void, DestinationError>();
}

QCoro::Task<std::expected<OffloadPlayback::Leases, DestinationError>> OffloadPlayback::acquireAudio(
    std::string slug, std::set<ArtifactKind> kinds, CancellationToken cancel) const
{
    const OffloadPlayback self = *this;
    auto fetching = self.downloadBack(slug, kinds, cancel);
    const auto fetched = co_await std::move(fetching);
    if (!fetched) co_return std::unexpected(fetched.error());
    auto lease = [self, slug, kinds]() -> std::expected<Leases, DestinationError> {
        const auto meeting = self.db->meetingBySlug(slug);
        if (!meeting) return std::unexpected(databaseError(meeting.error()));
        if (!*meeting) return std::unexpected(DestinationError::of(K::missingFile));
        const auto rows = self.db->artifacts((*meeting)->id);
        if (!rows) return std::unexpected(databaseError(rows.error()));
        Leases leases;
        for (const ArtifactRow& row : *rows) {
            if (kinds.contains(row.kind)) leases.push_back(std::make_shared<AudioFileUse::Lease>(self.storeDir / row.relPath));
        }
        return leases;
    };
    auto leasing = awaitOnWorker(std::move(lease));
    co_return co_await std::move(leasing);
}
