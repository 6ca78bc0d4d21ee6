#pragma once

#include "Meetings/Database/MeetingRecord.h"
#include "Meetings/Database/MeetingRows.h"
#include "Meetings/Database/MeetingSidecar.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Stateless translations between stored meeting data and the values the rest of the
// application works with. Nothing here touches the database or the file system.
namespace MeetingRecordMapping {

// The facts a meetings-list load reads once for all meetings. One set is keyed by slug, the
// others by meeting id.
struct LadderFacts {
    std::set<std::string> incompleteImportIDs;
    std::set<std::string> meetingIDsWithDiarization;
    std::set<std::string> slugsAwaitingSpeakerNames;
    std::set<std::string> meetingIDsWithSpeakersReviewedElsewhere;
    std::set<std::string> meetingIDsNamedFromSavedVoices;
};

// The record of one row with its files; the ladder and the live fields start empty.
MeetingRecord record(const MeetingRow& row, const std::vector<ArtifactRow>& artifacts,
                     const std::filesystem::path& outputDir, const LadderFacts& ladder);

// The first meeting row and file rows of a processed meeting, before the pipeline adds what
// only it knows (sealing, workspace, ops key, capture evidence).
std::pair<MeetingRow, std::vector<ArtifactRow>> pipelineRowAndArtifacts(const MeetingSidecar& sidecar,
                                                                        const std::string& slug,
                                                                        const std::optional<std::string>& protocolMD,
                                                                        const std::optional<std::string>& transcriptMD,
                                                                        jsonenc::Timestamp now);

// `file` relative to `root`, compared as lexically normalised paths (".", ".." resolved, no
// symbolic links followed, letter case counts). None for the root itself or anything outside.
std::optional<std::string> relativePath(const std::filesystem::path& file, const std::filesystem::path& root);

// From the meeting's first mix file: absent without one, offloaded when it names both a
// destination and a remote key, local otherwise.
MeetingAudioLocation audioLocation(const std::optional<ArtifactRow>& mix);

}  // namespace MeetingRecordMapping
