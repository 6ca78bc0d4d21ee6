#include "Audio/Store/WorkingAudioCleanup.h"

#include "Audio/Store/AudioFileUse.h"
#include "Meetings/Database/MeetingRecordMapping.h"
#include "Meetings/Database/MeetingsDatabase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace fs = std::filesystem;

namespace WorkingAudioCleanup {

namespace {

constexpr std::int64_t pageSize = 100;

enum class FileOutcome { removed, missing };

// Removes the file unless it is in use (none), with the lease register locked throughout.
std::expected<std::optional<FileOutcome>, RecordingStoreError> removeIfUnused(const fs::path& url, const Remove& remove)
{
    return AudioFileUse::ifUnused(url, [&]() -> std::expected<FileOutcome, RecordingStoreError> {
        struct stat info {};
        if (::stat(url.c_str(), &info) != 0) {
            const auto error = RecordingStoreError::fileError("stat", errno, url);
            if (isMissing(error)) {
                return FileOutcome::missing;
            }
            return std::unexpected(error);
        }
        if (auto removed = remove(url); !removed) {
            return std::unexpected(removed.error());
        }
        return FileOutcome::removed;
    });
}

void record(Result& result, const std::optional<std::string>& relPath, std::set<std::string> Result::*set)
{
    if (relPath) {
        (result.*set).insert(*relPath);
    }
}

}  // namespace

bool isMissing(const RecordingStoreError& error)
{
    return error.isMissingFile();
}

std::expected<void, RecordingStoreError> removeFile(const fs::path& url)
{
    if (::unlink(url.c_str()) != 0) {
        return std::unexpected(RecordingStoreError::fileError("remove", errno, url));
    }
    return {};
}

Result clean(const std::map<std::string, fs::path>& stored, const std::optional<std::string>& meetingID,
             MeetingsDatabase* db, const std::optional<fs::path>& outputDir, const Remove& remove)
{
    Result result;
    for (const ArtifactKind kind : kinds) {
        const auto entry = stored.find(std::string(toString(kind)));
        if (entry == stored.end()) {
            continue;
        }
        const fs::path& url = entry->second;
        std::optional<std::string> relPath;
        if (outputDir) {
            relPath = MeetingRecordMapping::relativePath(url, *outputDir);
            if (!relPath) {
                continue;  // outside the store folder: never touched
            }
        }
        std::optional<ArtifactRow> row;
        if (meetingID && relPath) {
            row = ArtifactRow{.meetingID = *meetingID, .kind = kind, .relPath = *relPath};
        }
        if (row && db) {
            const auto allowed = db->canCleanWorkingAudio(*row);
            if (!allowed || !*allowed || !db->beginWorkingAudioCleanup(*row)) {
                record(result, relPath, &Result::retained);
                continue;
            }
        }
        const auto outcome = removeIfUnused(url, remove);
        if (!outcome || !*outcome) {
            record(result, relPath, &Result::retained);  // the mark stays: the next reconcile retries
            continue;
        }
        if (row && db && !db->settleWorkingAudioCleanup(*row)) {
            record(result, relPath, &Result::retained);
            continue;
        }
        record(result, relPath, **outcome == FileOutcome::removed ? &Result::removed : &Result::missing);
    }
    return result;
}

Result cleanOrphan(const std::map<std::string, std::string>& paths, MeetingsDatabase& db, const fs::path& outputDir)
{
    Result result;
    for (const auto& [kindText, relPath] : paths) {
        const auto kind = artifactKindFromString(kindText);
        if (!kind || !kinds.contains(*kind)) {
            continue;
        }
        const fs::path url = outputDir / relPath;
        if (MeetingRecordMapping::relativePath(url, outputDir) != relPath) {
            result.retained.insert(relPath);  // climbs out of the store folder
            continue;
        }
        const auto allowed = db.canCleanOrphanWorkingAudio(relPath);
        if (!allowed || !*allowed) {
            result.retained.insert(relPath);
            continue;
        }
        const auto outcome = removeIfUnused(url, removeFile);
        if (!outcome || !*outcome) {
            result.retained.insert(relPath);
        } else {
            (**outcome == FileOutcome::removed ? result.removed : result.missing).insert(relPath);
        }
    }
    return result;
}

ReconcileReport reconcile(MeetingsDatabase& db, const fs::path& outputDir, const std::set<std::string>& activeMeetingIDs,
                          const CancellationToken& cancel)
{
    ReconcileReport report;
    std::optional<MeetingsDatabase::WorkingAudioCursor> cursor;
    while (!cancel.isCancelled()) {
        const auto page = db.workingAudioCandidates(cursor, pageSize);
        if (!page) {
            break;
        }
        report.registeredPages.push_back(page->size());
        for (const auto& candidate : *page) {
            const ArtifactRow& row = candidate.artifact;
            if (activeMeetingIDs.contains(row.meetingID)) {
                continue;
            }
            const fs::path url = outputDir / row.relPath;
            if (!candidate.cleanupPending) {
                // Unmarked files that still exist belong to the naming store; only a vanished one
                // is settled here.
                struct stat info {};
                if (::stat(url.c_str(), &info) == 0 || errno != ENOENT) {
                    continue;
                }
            }
            (void)clean({{std::string(toString(row.kind)), url}}, row.meetingID, &db, outputDir, removeFile);
        }
        if (std::int64_t(page->size()) < pageSize) {
            break;
        }
        const ArtifactRow& last = page->back().artifact;
        cursor = MeetingsDatabase::WorkingAudioCursor{last.meetingID, std::string(toString(last.kind)), last.relPath};
    }

    std::optional<std::string> after;
    while (!cancel.isCancelled()) {
        const auto page = db.orphanWorkingAudioCleanupSessions(after, pageSize);
        if (!page) {
            break;
        }
        report.orphanPages.push_back(page->size());
        for (const auto& session : *page) {
            const Result cleaned = cleanOrphan(session.paths, db, outputDir);
            if (cleaned.retained.empty()) {
                (void)db.deleteOrphanWorkingAudioCleanup(session.slug);
                continue;
            }
            std::map<std::string, std::string> kept;
            for (const auto& [kind, relPath] : session.paths) {
                if (cleaned.retained.contains(relPath)) kept.emplace(kind, relPath);
            }
            (void)db.saveOrphanWorkingAudioCleanup(
                session.slug, kept, std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()));
        }
        if (std::int64_t(page->size()) < pageSize) {
            break;
        }
        after = page->back().slug;
    }
    return report;
}

}  // namespace WorkingAudioCleanup
