#pragma once

#include "Meetings/Database/MeetingImport.h"
#include "Meetings/Database/MeetingRows.h"
#include "Meetings/Database/RecordingStoreIngested.h"
#include "Pipeline/Queue/PipelineJob.h"

#include <QUuid>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What the restore of a saved queue decides, apart from reading it: which jobs come back, in
// which state, and what the queue must remember of unfinished imports. Pure: the facts it needs
// from disk and the databases are handed in.
namespace QueueRestore {

inline constexpr const char* importInterruptedText =
    "Import interrupted. Restore access to the original files and retry import.";
inline constexpr const char* namingLostText =
    "The speaker names could not be restored. Review the speakers from the meeting.";

// An import record with the meeting it fills, as read; the meeting is none when it is gone.
struct ImportWithMeeting {
    MeetingImport record;
    std::optional<MeetingRow> meeting;
};

struct Plan {
    std::vector<PipelineJob> jobs;
    std::map<QUuid, RecordingStoreIngested> storedAudio;
    std::map<QUuid, std::string> storedStems;
    std::set<QUuid> provisional;
    std::vector<std::string> importsToRemove;  // meeting ids whose finished import record goes
};

struct Facts {
    std::function<bool(const std::filesystem::path&)> fileExists;
    // The completion time of the meeting with the slug; none when missing, unfinished or unreadable.
    std::function<std::optional<jsonenc::Timestamp>(const std::string& slug)> completedAt;
};

// Turns interrupted import records back into jobs of `jobs`.
void restoreImports(Plan& plan, const std::vector<ImportWithMeeting>& imports);
// Running jobs wait again; done jobs, capture jobs whose mix is gone and failed jobs whose
// meeting has since been completed are dropped.
void prune(std::vector<PipelineJob>& jobs, const Facts& facts);
// The whole restore of a loaded list: originals are never trashed by a restored job.
Plan plan(std::vector<PipelineJob> loaded, const std::vector<ImportWithMeeting>& imports, const Facts& facts);
// Leaves out of the plan the jobs this run enqueued while the saved queue was being read: they
// are live, and a saved row or an import record of theirs (one their own storing pass is
// writing) says nothing the live job does not know better.
void leaveOutLiveJobs(Plan& plan, const std::set<QUuid>& live);

}  // namespace QueueRestore
