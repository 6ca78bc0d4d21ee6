#pragma once

#include "Meetings/Database/MeetingPurgeOutcome.h"
#include "Meetings/Database/MeetingsDatabaseError.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class MeetingsDatabase;
class OpsDatabase;

// Deletes meetings with their files through a journal in the operations database, so that a
// crash or a file in use between the row deletion and the file removal is finished later.
namespace MeetingPurge {

// Deletes the meeting's rows, then its files (each inside the audio-file-use register's lock);
// a file that cannot go keeps its journal entry for a later replay.
MeetingPurgeOutcome purge(const MeetingPurgeRequest& request);

// Retries what earlier deletions left: files of meetings whose rows are gone are removed;
// entries of a meeting that is still there are dropped once older than `grace`. A failed
// meeting lookup leaves its entries for later. Returns the entries settled or dropped.
std::int64_t replayJournal(MeetingsDatabase& db, OpsDatabase& ops, const std::filesystem::path& outputDir,
                           const MeetingFileRemover& remove, jsonenc::Timestamp now, std::chrono::seconds grace);

// Removes the file unless a lease holds it, inside the lease register's lock. None when it is
// gone or was never there; else what failed: "OffloadError" (in use) or the remover's error type.
std::optional<std::string> removeUnlessInUse(const std::filesystem::path& file, const MeetingFileRemover& remove);

// The default remover: the file (or an empty folder) at that path.
std::expected<void, std::error_code> removeFile(const std::filesystem::path& file);

// The meeting's operations key, created (32 lower-case hex digits) and stored when missing;
// none when there is no such meeting.
std::expected<std::optional<std::string>, MeetingsDatabaseError> ensureOpsKey(MeetingsDatabase& db, std::string_view slug);

}  // namespace MeetingPurge
