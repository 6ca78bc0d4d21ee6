#pragma once

#include "Meetings/Transcript/TranscriptServiceTypes.h"

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The places of a selected phrase across a meeting's turns. The meeting window counts matches
// and finds text with it too, passing U+FFFC as corrected form so that no place is excluded.
struct TranscriptPhraseSearch {
    struct Turn {
        std::int64_t turnIndex = 0;
        std::string text;  // visible text
        std::vector<Utf16Range> correctedRanges;
        friend bool operator==(const Turn&, const Turn&) = default;
    };
    struct Occurrence {
        std::int64_t turnIndex = 0;
        Utf16Range visibleUTF16Range;
        friend bool operator==(const Occurrence&, const Occurrence&) = default;
    };

    std::vector<Turn> turns;
    std::string selectedText;
    std::optional<Occurrence> anchor;

    // The anchor first, then every other place by turn and position.
    std::vector<Occurrence> occurrences(std::string_view correctedText) const;
    friend bool operator==(const TranscriptPhraseSearch&, const TranscriptPhraseSearch&) = default;
};

struct PlannedCorrection {
    std::string id;
    std::int64_t turnIndex = 0;
    std::string sourceText;  // from rawText
    Utf16Range sourceUTF16Range;  // in rawText
    Utf16Range visibleUTF16Range;  // in text, before the plan
    Utf16Range correctedUTF16Range;  // in text, after the plan
    friend bool operator==(const PlannedCorrection&, const PlannedCorrection&) = default;
};

// A correction worked out in memory: what to store, nothing stored yet.
struct CorrectionPlan {
    std::string transcript;
    std::vector<TranscriptTurnRow> turns;
    std::vector<TranscriptCorrectionRow> retainedCorrections;
    std::string meetingID;
    std::string replacementText;  // normalised corrected form
    PlannedCorrection anchor;
    std::vector<PlannedCorrection> others;
    WorkspaceID workspace;
    std::optional<std::string> replacingTerminologyVariantID;
    jsonenc::Timestamp createdAt {};

    // The retained corrections, then one manual row per planned place (others, anchor last).
    std::vector<TranscriptCorrectionRow> correctionRows() const;
};

// A visible selection mapped onto the recognised text.
struct RawSelection {
    std::string sourceText;
    Utf16Range sourceUTF16Range;
    std::optional<std::string> replacingTerminologyVariantID;  // when the selection is one earlier correction
    std::optional<std::string> replacingCorrectionID;
    friend bool operator==(const RawSelection&, const RawSelection&) = default;
};

namespace correctionplanning {

using Error = MeetingTranscriptServiceError;

// NFKC, then white space and line breaks trimmed.
std::string normalizedCorrectedForm(std::string_view text);

// The stored turns by idx, else the turns parsed from the transcript text.
std::expected<std::vector<TranscriptTurnRow>, Error> structuredTurns(const MeetingTranscriptSnapshot& snapshot);

std::expected<RawSelection, Error> rawSelection(const TranscriptTurnRow& turn,
                                                const std::vector<TranscriptCorrectionRow>& turnCorrections,
                                                Utf16Range visibleRange);

TranscriptPhraseSearch phraseSearch(const std::vector<TranscriptTurnRow>& turns,
                                    const std::vector<TranscriptCorrectionRow>& corrections,
                                    const TranscriptPhraseSearch::Occurrence& anchor, std::string selectedText);

// Earlier corrections that stay, their corrected starts moved past the planned places before them.
std::vector<TranscriptCorrectionRow> shiftedCorrections(const std::vector<TranscriptCorrectionRow>& corrections,
                                                        const std::vector<PlannedCorrection>& replacements,
                                                        std::int64_t replacementLength,
                                                        const std::set<std::string>& removingCorrectionIDs);

std::expected<CorrectionPlan, Error> makeCorrectionPlan(const MeetingTranscriptSnapshot& snapshot,
                                                        const MeetingTranscriptCorrectionRequest& request,
                                                        jsonenc::Timestamp createdAt);

}  // namespace correctionplanning
