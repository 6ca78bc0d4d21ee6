#pragma once

#include "Meetings/Detail/MeetingDetailContent.h"
#include "Meetings/Detail/TranscriptTextDecoration.h"

#include <vector>
#include <optional>
#include <string>
#include <string_view>

// The rename popover of one transcript row: open, type, rename once at a time, keep the error.
struct TranscriptSpeakerRenameState {
    bool showsPopover = false;
    std::string draft;
    std::optional<std::string> error;
    bool isRenaming = false;

    // Rename is offered when nothing runs and the trimmed name is set and differs from the label.
    static bool canRename(std::string_view name, std::string_view originalName, bool isSaving);

    void open(const std::string& speaker);
    // False when a rename of this row already runs: the request is dropped.
    bool beginRename();
    void finishRename(std::optional<std::string> failure);
    void close() { showsPopover = false; }

    friend bool operator==(const TranscriptSpeakerRenameState&, const TranscriptSpeakerRenameState&) = default;
};

// What the correction sheet hands back.
struct TranscriptCorrectionCommand {
    std::string correctedText;  // as typed
    bool rememberForFuture = true;
    bool correctsAllMatches = false;
    friend bool operator==(const TranscriptCorrectionCommand&, const TranscriptCorrectionCommand&) = default;
};

namespace TranscriptCorrectionSubmission {

// The typed form, compatibility-composed and trimmed, must be set and read unlike the visible text.
bool canSubmit(std::string_view correctedText, std::string_view currentVisibleText);

// The all-matches choice is offered, and sent, only for more than one place.
bool offersAllMatches(int matchCount);
std::string allMatchesTitle(int matchCount);
TranscriptCorrectionCommand command(std::string correctedText, bool rememberForFuture, bool correctsAllMatches,
                                    int matchCount);

}  // namespace TranscriptCorrectionSubmission

// What the correction sheet opens with for a selection: an existing correction selected exactly is
// re-corrected from what was recognised, with the shown form already in the field.
struct TranscriptCorrectionSheetInputs {
    std::string recognizedText;
    std::string currentVisibleText;
    std::string initialCorrectedText;

    static TranscriptCorrectionSheetInputs from(const MeetingDetailContent::Turn& turn,
                                                const TranscriptTurnTextSelection& selection);
    friend bool operator==(const TranscriptCorrectionSheetInputs&, const TranscriptCorrectionSheetInputs&) = default;
};

namespace TranscriptCorrectionSubmission {
// The places of the selected phrase that the corrected form would change, outside earlier
// corrections; 0 while the form is empty.
int matchCount(const std::vector<MeetingDetailContent::Turn>& turns, const TranscriptTurnTextSelection& selection,
               std::string_view correctedText);
}

// The context menu of a turn's text, built afresh for each opening: Correct…, Copy, Select All
// and, when a speech engine is there, the speech command (left out with its separator when not).
struct TranscriptTurnMenu {
    enum class Speech { none, start, stop };

    bool correctEnabled = false;
    bool copyEnabled = false;
    bool selectAllEnabled = false;
    Speech speech = Speech::none;
    bool speechEnabled = false;

    // `speaking`: the engine is reading something out, from any turn; the command then stops it.
    static TranscriptTurnMenu of(int selectionLength, int textLength, bool speechAvailable, bool speaking);
    // "Start Speaking", "Stop Speaking"; empty for none.
    static std::string speechTitle(Speech speech);

    friend bool operator==(const TranscriptTurnMenu&, const TranscriptTurnMenu&) = default;
};
