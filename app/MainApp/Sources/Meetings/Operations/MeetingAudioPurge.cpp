#include "Meetings/Operations/MeetingAudioPurge.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "Support/Logging.h"

TALLYHOLLOW_LOG(meetingAudioPurgeLog, "MeetingAudioPurge")

namespace MeetingAudioPurge {

Outcome purgeAudio(std::string_view meetingID, MeetingsDatabase& db, const std::filesystem::path& outputDir,
                   jsonenc::Timestamp now, const MeetingFileRemover& remove)
{
    const auto artifacts = db.artifacts(meetingID);
    if (!artifacts) {
        return Outcome {.registryUnreadable = true};
    }
    const MeetingFileRemover remover = remove ? remove : MeetingFileRemover(MeetingPurge::removeFile);
    Outcome outcome;
    for (const ArtifactRow& row : *artifacts) {
        if (!MeetingsDatabase::audioKinds().contains(row.kind) || row.destinationID) {
            continue;
        }
        if (const auto failure = MeetingPurge::removeUnlessInUse(outputDir / row.relPath, remover)) {
            ++outcome.failed;
            qCCritical(meetingAudioPurgeLog).noquote()
                << logging::Line("audio_purge_file_failed").field("kind", toString(row.kind)).field("reason", *failure);
            continue;
        }
        if (!db.deleteArtifact(meetingID, row.kind, row.relPath)) {
            ++outcome.failed;
            qCCritical(meetingAudioPurgeLog).noquote() << logging::Line("audio_purge_row_failed").field("kind", toString(row.kind));
            continue;
        }
        ++outcome.removed;
    }
    if (outcome.removed > 0 && !db.markAudioPurged(meetingID, now)) {
        qCCritical(meetingAudioPurgeLog).noquote() << logging::Line("audio_purge_stamp_failed");
    }
    return outcome;
}

}  // namespace MeetingAudioPurge
