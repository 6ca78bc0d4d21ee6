#pragma once

#include "Meetings/Database/TranscriptRows.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MeetingsDatabase;

// What a data loader reads of one stored meeting.
struct LoadedMeetingData {
    std::optional<std::string> protocolMD;
    std::optional<std::string> transcriptMD;
    std::vector<TranscriptTurnRow> turns;  // in index order
    std::vector<TranscriptCorrectionRow> corrections;  // by turn, then corrected position
    bool protocolIsStale = false;

    friend bool operator==(const LoadedMeetingData&, const LoadedMeetingData&) = default;
};

// The display form of one meeting: summary body and transcript turns.
struct MeetingDetailContent {
    struct Turn {
        std::int64_t id = 0;  // the turn's index; corrections attach by it
        double startSeconds = 0;
        std::string timestamp;
        std::string speaker;
        bool showsSpeaker = false;
        std::string text;  // corrected text
        std::vector<TranscriptCorrectionRow> corrections;

        friend bool operator==(const Turn&, const Turn&) = default;
    };

    std::optional<std::string> protocolBody;
    std::vector<Turn> turns;
    std::map<std::string, int> speakerColorIndices;
    std::vector<std::string> transcriptLines;  // a legacy transcript kept only inside the summary
    bool protocolIsStale = false;

    // The body as the summary view renders it: repeated title block removed, stamps linked.
    std::optional<std::string> linkedProtocolBody() const;

    // Builds the content; none when the meeting has neither summary nor transcript Markdown.
    static std::optional<MeetingDetailContent> from(const LoadedMeetingData& data);
    // Reads one meeting; database errors read as a missing meeting or an empty list.
    static LoadedMeetingData loadData(const std::string& slug, MeetingsDatabase& db);
    // The non-blank lines of a legacy transcript.
    static std::vector<std::string> legacyTranscriptLines(std::string_view text);
    // "07:05" below an hour, "1:02:03" from an hour on.
    static std::string timestamp(double startSeconds);

    friend bool operator==(const MeetingDetailContent&, const MeetingDetailContent&) = default;
};

// Which colour slot each speaker gets: first appearance order, empty speakers get none.
namespace TranscriptSpeakerColorAssignment {
std::map<std::string, int> indices(const std::vector<MeetingDetailContent::Turn>& turns);
}

// The document shows its own title header, so a stored summary's title block goes.
namespace SummaryDisplayMarkdown {
std::string withoutRepeatedHeader(std::string_view markdown);
}
