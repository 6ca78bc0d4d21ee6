#pragma once

#include "Meetings/Database/MeetingRows.h"
#include "Meetings/Database/OutputProvenance.h"

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class MeetingsDatabase;
class RecordingStore;

struct MeetingExportError {
    enum class Kind {
        nothingToExport,
        meetingNotFound,
        noAudio,
        database,  // reading the meeting failed
        encoding,  // the provenance comment could not be written
        write,  // a file could not be written
        recording,  // the recording could not be decrypted or copied
    };
    Kind kind = Kind::nothingToExport;
    std::string detail;  // the underlying error's sentence, for the last four

    std::string userMessage() const;
    friend bool operator==(const MeetingExportError&, const MeetingExportError&) = default;
};

// Writes a meeting's summary (with its provenance comment), transcript and recording as plain
// files into a folder the user chose.
namespace MeetingExporter {

// slug.md and slug.txt, each when there is text; the files written, summary first.
std::expected<std::vector<std::filesystem::path>, MeetingExportError> exportMeeting(std::string_view slug, MeetingsDatabase& db,
                                                                                    const std::filesystem::path& folder);
std::expected<std::vector<std::filesystem::path>, MeetingExportError> exportRow(
    const MeetingRow& row, const std::map<OutputContentKind, OutputProvenance>& provenance, const std::filesystem::path& folder);
// slug.wav: the decrypted mix recording.
std::expected<std::filesystem::path, MeetingExportError> exportAudio(std::string_view slug, MeetingsDatabase& db,
                                                                     const RecordingStore& store,
                                                                     const std::filesystem::path& folder);

// The summary's trailing comment: "<!-- tallyhollow-provenance:v1 {json} -->".
std::expected<std::string, MeetingExportError> provenanceComment(const MeetingRow& row,
                                                                 const std::optional<OutputProvenance>& summary,
                                                                 const std::optional<OutputProvenance>& title);

}  // namespace MeetingExporter
