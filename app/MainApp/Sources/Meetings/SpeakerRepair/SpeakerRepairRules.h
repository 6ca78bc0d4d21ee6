#pragma once

#include "Meetings/SpeakerRepair/SpeakerRepairTypes.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The pure decisions of a speaker repair: the draft rebuilt from stored rows, the turns a new
// mapping gives, and the rows a run is stored as. No I/O, no state.
namespace SpeakerRepairRules {

// --- Draft from the stored rows ---------------------------------------------------------------

// Speaking time per key (negative lengths count 0), empty embeddings, automatic count.
DiarizationResult rebuiltResult(std::vector<DiarizationResult::Segment> segments);
// The run the stored speaker segments describe; none without segments.
std::optional<DiarizationRun> persistedRun(const std::vector<DiarizationSegmentRow>& segments,
                                           const std::vector<SpeakerReviewRecord>& review);
// First record of a label wins.
std::map<std::string, SpeakerReviewRecord> reviewByLabel(const std::vector<SpeakerReviewRecord>& review);
// Per key, the speaker name of the turns its segments fall in, by spoken length; ties go to the
// name first in code-point order.
std::map<std::string, std::string> currentNames(const std::vector<DiarizationResult::Segment>& segments,
                                                const std::vector<TranscriptTurnRow>& turns);
std::map<std::string, std::string> confirmedNames(const DiarizationResult& result,
                                                  const std::map<std::string, SpeakerReviewRecord>& review,
                                                  const std::vector<TranscriptTurnRow>& turns);
std::vector<SpeakerNamingData::Segment> sampleSources(const std::vector<DiarizationResult::Segment>& spans);
// The one source a meeting was recorded from: capture evidence first, then the segments' tracks.
std::optional<TranscriptSourceTrack> singleSourceTrack(const std::optional<std::string>& captureEvidenceJSON,
                                                       const std::vector<TranscriptSourceSegmentRow>& segments);
// The capture kept the microphone alone.
bool micOnly(const std::optional<std::string>& captureEvidenceJSON);

// The first artifact of each kind; with `includingOffloaded` a moved file counts though absent.
SpeakerRepairSources resolveAudio(const std::vector<ArtifactRow>& artifacts, const std::filesystem::path& storeDir,
                                  bool includingOffloaded);

// The review draft of a snapshot, whose rows it takes; `pending` is a naming kept for later,
// which wins when present. Checks which recordings are on disk.
MeetingSpeakerRepairDraft existingDraft(RepairSnapshot snapshot, const std::filesystem::path& storeDir,
                                        std::optional<SpeakerNamingData> pending);

// --- Turns under a new mapping -----------------------------------------------------------------

struct SourceEvidence {
    TranscriptSourceTrack track = TranscriptSourceTrack::single;
    double end = 0;
    friend bool operator==(const SourceEvidence&, const SourceEvidence&) = default;
};
std::optional<SourceEvidence> sourceEvidence(const TranscriptTurnRow& turn,
                                             const std::vector<TranscriptSourceSegmentRow>& segments);
std::vector<TranscriptTurnRow> proposedTurns(const MeetingSpeakerRepairDraft& draft,
                                             const std::map<std::string, std::string>& mapping,
                                             const std::string& micName, bool diarizeMic);
std::vector<TranscriptTurnRow> keepExistingWording(const std::vector<TranscriptTurnRow>& existing,
                                                   const std::vector<TranscriptTurnRow>& speakerTurns);
std::vector<DiarizationSegmentRow> persistenceRows(const std::optional<DiarizationRun>& run,
                                                   const std::string& meetingID);

}  // namespace SpeakerRepairRules
