#include "Meetings/Operations/MeetingPurge.h"

#include "Audio/Store/AudioFileUse.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Purge/MeetingRowsPurge.h"
#include "Ops/OpsDatabase.h"
#include "Support/Logging.h"

#include <QUuid>

#include <map>
#include <set>

TALLYHOLLOW_LOG(meetingPurgeLog, "app.MeetingPurge")

namespace fs = std::filesystem;

namespace MeetingPurge {

namespace {

// What the journal records of a failure: the kind of error, never a path or a message.
constexpr const char* inUseError = "OffloadError";
constexpr const char* removalError = "std::error_code";

std::string newOpsKey()
{
    std::string key = QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')).toLower().toStdString();
    return key;
}

bool isPresent(const fs::path& file)
{
    std::error_code error;
    const auto status = fs::symlink_status(file, error);
    return !error && status.type() != fs::file_type::not_found;
}

// Removes the files in order; returns how many could not be removed.
std::int64_t removeFiles(const std::vector<fs::path>& files, const std::string& opsKey, OpsDatabase* ops,
                         const MeetingFileRemover& remove)
{
    std::int64_t failures = 0;
    for (const fs::path& file : files) {
        const std::optional<std::string> failure = removeUnlessInUse(file, remove);
        const std::string path = file.string();
        if (failure) {
            ++failures;
            if (ops) {
                std::ignore = ops->recordDeletionFailure(opsKey, path, *failure);
            }
        } else if (ops) {
            std::ignore = ops->settleDeletion(opsKey, path);
            std::ignore = ops->forgetProcessedRecording(path);
        }
    }
    return failures;
}

}  // namespace

std::optional<std::string> removeUnlessInUse(const fs::path& file, const MeetingFileRemover& remove)
{
    if (!isPresent(file)) {
        return std::nullopt;
    }
    const auto removed = AudioFileUse::ifUnused(file, [&]() -> std::expected<bool, std::error_code> {
        if (auto result = remove(file); !result) {
            return std::unexpected(result.error());
        }
        return true;
    });
    if (!removed) {
        return removalError;
    }
    if (!*removed) {
        return inUseError;
    }
    return std::nullopt;
}

std::expected<void, std::error_code> removeFile(const fs::path& file)
{
    std::error_code error;
    fs::remove(file, error);
    if (error) {
        return std::unexpected(error);
    }
    return {};
}

std::expected<std::optional<std::string>, MeetingsDatabaseError> ensureOpsKey(MeetingsDatabase& db, std::string_view slug)
{
    using Result = std::expected<std::optional<std::string>, MeetingsDatabaseError>;
    return db.queue().write([&](Connection& connection) -> Result {
        const auto row = MeetingsDatabase::meeting(connection, MeetingsDatabase::MeetingKey::slug, slug);
        if (!row) {
            return std::unexpected(row.error());
        }
        if (!*row) {
            return std::optional<std::string>();
        }
        if ((*row)->opsKey && !(*row)->opsKey->empty()) {
            return (*row)->opsKey;
        }
        std::string key = newOpsKey();
        if (const auto stored = connection.run("UPDATE meeting SET ops_key = ? WHERE slug = ?", {key, std::string(slug)});
            !stored) {
            return std::unexpected(stored.error());
        }
        return std::optional(std::move(key));
    });
}

MeetingPurgeOutcome purge(const MeetingPurgeRequest& request)
{
    const MeetingPurgeOutcome unreadable {.registryUnreadable = true};
    const MeetingPurgeOutcome notRemoved {.meetingNotRemoved = true};
    MeetingsDatabase& db = *request.db;

    const auto opsKey = ensureOpsKey(db, request.slug);
    if (!opsKey) {
        return unreadable;
    }
    auto registered = MeetingsStore::registeredFiles(request.slug, db, request.outputDir);
    if (!registered) {
        return unreadable;
    }
    if (!*opsKey) {
        return notRemoved;
    }
    std::vector<fs::path> files;
    std::set<fs::path> seen;
    registered->insert(registered->end(), request.stagingPaths.begin(), request.stagingPaths.end());
    for (const fs::path& file : *registered) {
        if (seen.insert(file.lexically_normal()).second) {
            files.push_back(file);
        }
    }
    OpsDatabase* ops = request.ops.get();
    if (ops) {
        std::vector<std::string> paths;
        for (const fs::path& file : files) {
            paths.push_back(file.string());
        }
        if (!ops->armDeletion(**opsKey, paths, request.now)) {
            qCCritical(meetingPurgeLog).noquote() << logging::Line("purge_journal_unwritable");
            return notRemoved;
        }
    }
    const auto removed = meetingrows::purgeMeeting(db, request.slug, request.now);
    if (!removed || !*removed) {
        if (ops) {
            std::ignore = ops->abandonDeletion(**opsKey);
        }
        if (!removed) {
            qCCritical(meetingPurgeLog).noquote() << logging::Line("purge_cascade_failed");
        }
        return notRemoved;
    }
    const MeetingFileRemover remove = request.remove ? request.remove : MeetingFileRemover(removeFile);
    const std::int64_t failed = removeFiles(files, **opsKey, ops, remove);
    return MeetingPurgeOutcome {.attempted = static_cast<std::int64_t>(files.size()), .failed = failed};
}

std::int64_t replayJournal(MeetingsDatabase& db, OpsDatabase& ops, const fs::path& outputDir, const MeetingFileRemover& remove,
                           jsonenc::Timestamp now, std::chrono::seconds grace)
{
    (void)outputDir;  // the security scope of another platform; nothing to open here
    const auto pending = ops.pendingDeletions();
    if (!pending || pending->empty()) {
        return 0;
    }
    std::map<std::string, std::vector<PendingDeletion>> groups;
    for (const PendingDeletion& entry : *pending) {
        groups[entry.opsKey].push_back(entry);
    }
    const MeetingFileRemover remover = remove ? remove : MeetingFileRemover(removeFile);
    std::int64_t settled = 0;
    for (const auto& [opsKey, entries] : groups) {
        const auto meeting = db.meetingByOpsKey(opsKey);
        if (!meeting) {
            continue;  // the lookup failed: whether the meeting is gone is unknown, so try again later
        }
        if (!*meeting) {
            std::vector<fs::path> files;
            for (const PendingDeletion& entry : entries) {
                files.emplace_back(entry.path);
            }
            const std::int64_t failures = removeFiles(files, opsKey, &ops, remover);
            settled += static_cast<std::int64_t>(entries.size()) - failures;
            continue;
        }
        jsonenc::Timestamp oldest = now;
        for (const PendingDeletion& entry : entries) {
            oldest = std::min(oldest, entry.createdAt);
        }
        if (now - oldest > grace) {
            std::ignore = ops.abandonDeletion(opsKey);
            settled += static_cast<std::int64_t>(entries.size());
        }
    }
    if (settled > 0) {
        qCInfo(meetingPurgeLog).noquote() << logging::Line("purge_journal_replayed").field("settled", settled);
    }
    return settled;
}

}  // namespace MeetingPurge
