#include "Offload/Engine/MeetingAudioOffload.h"

#include "Audio/Store/AudioFileIntegrity.h"
#include "Audio/Store/AudioFileUse.h"
#include "Audio/Store/OffloadTransfer.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Offload/Engine/AudioTransferQueue.h"
#include "Support/Logging.h"
#include "Support/WorkerThreads.h"
#include "Vault/VaultKeyProvider.h"

#include <algorithm>

TALLYHOLLOW_LOG(lcMeetingAudioOffload, "MeetingAudioOffload")

namespace MeetingAudioOffload {

namespace fs = std::filesystem;

namespace {

using K = OffloadError::Kind;

DestinationError databaseError(const MeetingsDatabaseError& error)
{
    return DestinationError::library(error.userMessage());
}

DestinationError inspectionError(const RecordingStoreError& error)
{
    if (error.kind == RecordingStoreError::Kind::cancelled) return DestinationError::cancelled();
    if (error.kind == RecordingStoreError::Kind::offload && error.offload) return DestinationError::of(error.offload->kind);
    if (error.isMissingFile()) return DestinationError::of(K::localSourceMissing);
    if (error.kind == RecordingStoreError::Kind::file) return DestinationError::of(K::localSourceUnreadable);
    return DestinationError::of(K::verificationFailed);
}

bool sameRow(const ArtifactRow& a, const ArtifactRow& b)
{
    return a.kind == b.kind && a.relPath == b.relPath;
}

fs::path resolved(const fs::path& path)
{
    std::error_code ignored;
    const fs::path canonical = fs::weakly_canonical(path, ignored);
    return canonical.empty() ? path.lexically_normal() : canonical;
}

// Removes the verification copy however the move leaves.
struct TemporaryCopy {
    fs::path url;
    AudioFileUse::Lease lease {url};
    ~TemporaryCopy()
    {
        lease.release();
        std::error_code ignored;
        fs::remove(url, ignored);
    }
};

}  // namespace

std::pair<std::string_view, std::string_view> failureStage(const DestinationError& error)
{
    if (error.isOffload(K::localSourceMissing)) return {"source", "missing"};
    if (error.isOffload(K::localSourceUnreadable)) return {"source", "unreadable"};
    if (error.isOffload(K::verificationFailed)) return {"verification", "integrity"};
    return {"transfer", "failed"};
}

std::string failureSentence(const DestinationError& error)
{
    return sentenceWithCause(
        error.kind == DestinationError::Kind::offload ? error.offload.userMessage() : std::string(fallbackFailure),
        error.cause);
}

std::expected<int, DestinationError> moveFile(const ArtifactRow& artifact, const Request& request)
{
    MeetingsDatabase& db = *request.db;
    const auto local = db.localAudioArtifacts(request.meetingID);
    if (!local) return std::unexpected(databaseError(local.error()));
    if (std::ranges::none_of(*local, [&](const ArtifactRow& row) { return sameRow(row, artifact); })) {
        return 0;  // moved or removed meanwhile
    }
    const fs::path file = request.storeDir / artifact.relPath;
    if (AudioFileUse::isInUse(file)) return std::unexpected(DestinationError::of(K::inUse));
    AudioFileUse::Lease lease(file);

    const std::optional<VaultRootKey> rootKey =
        request.keyProvider ? request.keyProvider->currentKey() : std::optional<VaultRootKey>();
    const auto digest = AudioFileIntegrity::inspect(file, rootKey, request.cancel);
    if (!digest) return std::unexpected(inspectionError(digest.error()));

    AudioIdentity identity {artifact.meetingID, std::string(toString(artifact.kind)), artifact.relPath, digest->sha256,
                            digest->byteSize};
    if (auto saved = db.saveAudioIdentity(identity); !saved) return std::unexpected(databaseError(saved.error()));

    const StorageDestination& destination = *request.destination;
    const std::string remoteKey = file.filename().string();
    if (const auto there = destination.localReadableURL(remoteKey); there && resolved(*there) == resolved(file)) {
        return std::unexpected(DestinationError::of(K::sameLocation));
    }
    if (request.cancel.isCancelled()) return std::unexpected(DestinationError::cancelled());

    const auto before = destination.head(remoteKey);
    if (!before) return std::unexpected(before.error());
    if (!*before) {
        // An object left by an interrupted move is verified below, not sent again.
        if (auto sent = destination.upload(file, remoteKey, request.cancel); !sent) {
            return std::unexpected(sent.error());
        }
    }
    const auto after = destination.head(remoteKey);
    if (!after) return std::unexpected(after.error());
    if (!*after || (*after)->size != digest->byteSize) return std::unexpected(DestinationError::of(K::verificationFailed));

    {
        TemporaryCopy copy {OffloadLocalWrite::temporaryURL(request.storeDir)};
        if (auto fetched = destination.download(remoteKey, copy.url, request.cancel); !fetched) {
            return std::unexpected(fetched.error());
        }
        const auto readBack = AudioFileIntegrity::inspect(copy.url, std::nullopt, request.cancel);
        if (!readBack) {
            if (readBack.error().kind == RecordingStoreError::Kind::cancelled) {
                return std::unexpected(DestinationError::cancelled());
            }
            return std::unexpected(DestinationError::of(K::verificationFailed));
        }
        if (readBack->sha256 != digest->sha256 || readBack->byteSize != digest->byteSize) {
            return std::unexpected(DestinationError::of(K::verificationFailed));
        }
    }
    if (request.cancel.isCancelled()) return std::unexpected(DestinationError::cancelled());

    const auto rows = db.artifacts(request.meetingID);
    if (!rows) return std::unexpected(databaseError(rows.error()));
    if (std::ranges::none_of(*rows, [&](const ArtifactRow& row) { return sameRow(row, artifact); })) {
        return std::unexpected(DestinationError::cancelled());  // the meeting or file went meanwhile
    }
    const auto recorded =
        db.finishAudioMove(artifact, request.destination->id(), remoteKey, request.now);
    if (!recorded) return std::unexpected(databaseError(recorded.error()));
    if (!*recorded) return std::unexpected(DestinationError::cancelled());

    lease.release();
    const FileRemover remove = request.remove ? request.remove : FileRemover([](const fs::path& path) {
        std::error_code error;
        fs::remove(path, error);
        return error ? std::expected<void, std::error_code>(std::unexpected(error))
                     : std::expected<void, std::error_code>();
    });
    const auto deleted = AudioFileUse::ifUnused(file, [&]() -> std::expected<bool, std::error_code> {
        if (auto removed = remove(file); !removed) return std::unexpected(removed.error());
        return true;
    });
    if (!deleted || !*deleted) return 2;  // in use by someone else, or not deletable now: the sweeper's later
    return 1;
}

QCoro::Task<Outcome> offload(Request request, AudioTransferQueue& queue)
{
    Outcome outcome;
    auto db = request.db;
    const std::string meetingID = request.meetingID;
    // Work and tasks are named before they are awaited: GCC 12 mishandles temporaries there.
    auto readFiles = [db, meetingID] { return db->localAudioArtifacts(meetingID); };
    auto reading = awaitOnWorker(std::move(readFiles));
    const auto files = co_await std::move(reading);
    if (!files) {
        outcome.registryUnreadable = true;
        co_return outcome;
    }
    const std::optional<std::string> destinationID = request.destination->id();
    const std::vector<ArtifactRow> rows = *files;
    auto beginIntents = [db, rows, destinationID] { return db->beginAudioTransfers(rows, destinationID); };
    auto beginning = awaitOnWorker(std::move(beginIntents));
    const auto begun = co_await std::move(beginning);
    if (!begun) {
        outcome.registryUnreadable = true;
        co_return outcome;
    }

    QPointer<AudioTransferQueue> guard(&queue);
    for (const ArtifactRow& row : rows) {
        if (!guard) {
            outcome.cancelled = true;
            break;
        }
        const QString key = QString::fromStdString((request.storeDir / row.relPath).string());
        auto operation = [row, request] {
            auto move = [row, request] { return moveFile(row, request); };
            return awaitOnWorker(std::move(move));
        };
        auto running = queue.run(key, request.foreground, request.cancel, std::move(operation));
        const auto result = co_await std::move(running);
        std::expected<int, DestinationError> moved =
            result ? *result : std::expected<int, DestinationError>(std::unexpected(DestinationError::cancelled()));
        if (moved) {
            auto finishIntent = [db, row] { return db->finishAudioTransfer(row, true); };
            auto finishing = awaitOnWorker(std::move(finishIntent));
            const auto finished = co_await std::move(finishing);
            if (!finished) {
                moved = std::unexpected(databaseError(finished.error()));
            }
        }
        if (moved) {
            if (*moved == 1) ++outcome.moved;
            if (*moved == 2) ++outcome.cleanupPending;
            continue;
        }
        const DestinationError& error = moved.error();
        if (error.kind == DestinationError::Kind::cancelled) {
            outcome.cancelled = true;
            break;
        }
        const auto [stage, code] = failureStage(error);
        qCCritical(lcMeetingAudioOffload).noquote() << logging::Line("move_failed")
                                                           .field("stage", stage)
                                                           .field("kind", toString(row.kind))
                                                           .field("code", code);
        ++outcome.failed;
        outcome.failureMessage = failureSentence(error);
    }
    if (outcome.cancelled) {
        auto clearIntents = [db, rows] {
            for (const ArtifactRow& row : rows) {
                (void)db->finishAudioTransfer(row, true);
            }
            return 0;
        };
        auto clearing = awaitOnWorker(std::move(clearIntents));
        co_await std::move(clearing);
    }
    co_return outcome;
}

}  // namespace MeetingAudioOffload
