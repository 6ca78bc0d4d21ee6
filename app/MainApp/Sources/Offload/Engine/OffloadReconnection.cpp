#include "Offload/Engine/OffloadReconnection.h"

#include "Audio/Store/OffloadTransfer.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Offload/Engine/AudioTransferQueue.h"
#include "Support/WorkerThreads.h"

#include <set>

namespace OffloadReconnection {

namespace fs = std::filesystem;

namespace {

struct FileWork {
    ArtifactRow row;
    bool belongs = false;
    std::set<std::string> candidates;
};

// One candidate: none when it verified, else whether it ended in an error (false: not there).
std::expected<bool, DestinationError> check(const StorageDestination& destination, const OffloadPlayback& playback,
                                            const ArtifactRow& row, const std::string& key,
                                            const CancellationToken& cancel)
{
    if (cancel.isCancelled()) return std::unexpected(DestinationError::cancelled());
    const auto object = destination.head(key);
    if (!object) return std::unexpected(object.error());
    if (!*object) return false;
    const fs::path temporary = OffloadLocalWrite::temporaryURL(playback.storeDir);
    AudioFileUse::Lease lease(temporary);
    const auto result = [&]() -> std::expected<bool, DestinationError> {
        if (auto fetched = destination.download(key, temporary, cancel); !fetched) return std::unexpected(fetched.error());
        if (auto verified = playback.verify(temporary, row, cancel); !verified) return std::unexpected(verified.error());
        if (cancel.isCancelled()) return std::unexpected(DestinationError::cancelled());
        const auto still = playback.destinations ? playback.destinations(destination.id())
                                                 : std::expected<DestinationPtr, DestinationError>(DestinationPtr());
        if (!still || !*still) return std::unexpected(DestinationError::cancelled());  // disconnected meanwhile
        if (auto confirmed = playback.db->confirmExternalCopy(row, destination.id(), key); !confirmed) {
            return std::unexpected(DestinationError::library(confirmed.error().userMessage()));
        }
        return true;
    }();
    lease.release();
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return result;
}

}  // namespace

QCoro::Task<std::expected<Report, DestinationError>> scan(DestinationPtr destination, OffloadPlayback playback,
                                                          CancellationToken cancel)
{
    auto db = playback.db;
    const std::string id = destination->id();
    auto read = [db, id]() -> std::expected<std::vector<FileWork>, DestinationError> {
        const auto rows = db->externalAudioArtifacts();
        if (!rows) return std::unexpected(DestinationError::library(rows.error().userMessage()));
        std::vector<FileWork> files;
        for (const ArtifactRow& row : *rows) {
            const auto copies = db->externalCopies(row);
            if (!copies) return std::unexpected(DestinationError::library(copies.error().userMessage()));
            FileWork work {row, row.destinationID == id, {}};
            work.candidates.insert(row.remoteKey.value_or(fs::path(row.relPath).filename().string()));
            for (const AudioExternalCopy& copy : *copies) {
                work.belongs = work.belongs || copy.destinationID == id;
                work.candidates.insert(copy.remoteKey);
            }
            files.push_back(std::move(work));
        }
        return files;
    };
    auto reading = awaitOnWorker(std::move(read));
    const auto files = co_await std::move(reading);
    if (!files) co_return std::unexpected(files.error());

    Report report;
    for (const FileWork& file : *files) {
        if (cancel.isCancelled() || !playback.queue) co_return std::unexpected(DestinationError::cancelled());
        bool verified = false;
        bool errored = false;
        for (const std::string& key : file.candidates) {
            const QString queueKey = QString::fromStdString((playback.storeDir / file.row.relPath).string());
            auto operation = [destination, playback, row = file.row, key, cancel] {
                auto work = [destination, playback, row, key, cancel] {
                    return check(*destination, playback, row, key, cancel);
                };
                return awaitOnWorker(std::move(work));
            };
            auto running = playback.queue->run(queueKey, false, cancel, std::move(operation));
            const auto result = co_await std::move(running);
            if (!result) co_return std::unexpected(DestinationError::cancelled());
            if (!*result) {
                if (result->error().kind == DestinationError::Kind::cancelled) co_return std::unexpected(result->error());
                errored = true;
                continue;
            }
            if (**result) {
                verified = true;
                break;
            }
        }
        if (verified) {
            ++report.verified;
        } else if (errored) {
            ++report.failed;
        } else if (file.belongs) {
            ++report.missing;
        }
    }
    playback.meetingsDidChange();
    co_return report;
}

}  // namespace OffloadReconnection
