#pragma once

#include "Audio/Store/RecordingStoreError.h"
#include "Meetings/Database/MeetingRows.h"
#include "Support/CancellationToken.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class MeetingsDatabase;

// Removes the 16 kHz working copies of recordings once nothing needs them, keeping the meetings
// database in step: a file in use is never removed, a registered file gets a durable mark
// before its removal and its rows settled after it, a gone meeting's file goes only when no
// row names its path, and nothing outside the store folder is touched. Keeps no state.
namespace WorkingAudioCleanup {

inline const std::set<ArtifactKind> kinds{ArtifactKind::mix16k, ArtifactKind::app16k, ArtifactKind::mic16k};

struct Result {
    std::set<std::string> removed;   // relative paths of files that existed and went
    std::set<std::string> missing;   // already gone; their rows were settled all the same
    std::set<std::string> retained;  // left in place: in use, refused, outside, or a step failed
    bool deferred = false;           // never set here; for callers that postpone a clean-up
    friend bool operator==(const Result&, const Result&) = default;
};

using Remove = std::function<std::expected<void, RecordingStoreError>(const std::filesystem::path&)>;
// Removes one file with the file system.
std::expected<void, RecordingStoreError> removeFile(const std::filesystem::path& url);

// The working files of a meeting that exists: `stored` maps a kind's text to the file; other
// kinds are ignored. Paths enter the result only when `outputDir` gives them a relative path.
Result clean(const std::map<std::string, std::filesystem::path>& stored, const std::optional<std::string>& meetingID,
             MeetingsDatabase* db, const std::optional<std::filesystem::path>& outputDir, const Remove& remove);
// The working files of a meeting that is gone: `paths` maps a kind's text to a relative path.
Result cleanOrphan(const std::map<std::string, std::string>& paths, MeetingsDatabase& db,
                   const std::filesystem::path& outputDir);

// How many rows each page of each pass read.
struct ReconcileReport {
    std::vector<std::size_t> registeredPages;
    std::vector<std::size_t> orphanPages;
    friend bool operator==(const ReconcileReport&, const ReconcileReport&) = default;
};
// The registered pass, then the orphan pass, 100 rows a page; blocking, for a worker thread.
// A failed read ends its pass; the next reconcile starts over.
ReconcileReport reconcile(MeetingsDatabase& db, const std::filesystem::path& outputDir,
                          const std::set<std::string>& activeMeetingIDs, const CancellationToken& cancel = {});

// An error meaning the file does not exist.
bool isMissing(const RecordingStoreError& error);

}  // namespace WorkingAudioCleanup
