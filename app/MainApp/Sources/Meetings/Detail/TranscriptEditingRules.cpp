#include "Meetings/Detail/TranscriptEditingRules.h"

#include "Cleanup/Utf16Text.h"
#include "Meetings/Database/TextTrimming.h"
#include "Meetings/Transcript/CorrectionPlanning.h"

bool TranscriptSpeakerRenameState::canRename(std::string_view name, std::string_view originalName, bool isSaving)
{
    const std::string_view trimmed = texttrim::trimWhitespaceAndNewlines(name);
    return !isSaving && !trimmed.empty() && trimmed != originalName;
}

void TranscriptSpeakerRenameState::open(const std::string& speaker)
{
    draft = speaker;
    error.reset();
    showsPopover = true;
}

bool TranscriptSpeakerRenameState::beginRename()
{
    if (isRenaming) {
        return false;
    }
    isRenaming = true;
    error.reset();
    return true;
}

void TranscriptSpeakerRenameState::finishRename(std::optional<std::string> failure)
{
    if (failure) {
        error = std::move(failure);
    } else {
        showsPopover = false;
    }
    isRenaming = false;
}

namespace TranscriptCorrectionSubmission {

bool canSubmit(std::string_view correctedText, std::string_view currentVisibleText)
{
    const std::string normalized = correctionplanning::normalizedCorrectedForm(correctedText);
    if (normalized.empty()) {
        return false;
    }
    return !utf16text::canonicallyEqual(utf16text::fromUtf8(normalized), utf16text::fromUtf8(currentVisibleText));
}

bool offersAllMatches(int matchCount)
{
    return matchCount > 1;
}

std::string allMatchesTitle(int matchCount)
{
    return "Correct all " + std::to_string(matchCount) + " matches in this transcript";
}

TranscriptCorrectionCommand command(std::string correctedText, bool rememberForFuture, bool correctsAllMatches,
                                    int matchCount)
{
    return {std::move(correctedText), rememberForFuture, offersAllMatches(matchCount) && correctsAllMatches};
}

}  // namespace TranscriptCorrectionSubmission

TranscriptCorrectionSheetInputs TranscriptCorrectionSheetInputs::from(const MeetingDetailContent::Turn& turn,
                                                                      const TranscriptTurnTextSelection& selection)
{
    for (const auto& correction : turn.corrections) {
        if (correction.correctedUTF16Start == selection.utf16Begin
            && correction.correctedUTF16Start + correction.correctedUTF16Length == selection.utf16End) {
            return {correction.originalText, selection.text, selection.text};
        }
    }
    return {selection.text, selection.text, {}};
}

namespace TranscriptCorrectionSubmission {

int matchCount(const std::vector<MeetingDetailContent::Turn>& turns, const TranscriptTurnTextSelection& selection,
               std::string_view correctedText)
{
    if (correctionplanning::normalizedCorrectedForm(correctedText).empty()) {
        return 0;
    }
    TranscriptPhraseSearch search;
    search.selectedText = selection.text;
    search.anchor = TranscriptPhraseSearch::Occurrence {selection.turnIndex, {selection.utf16Begin, selection.utf16End}};
    for (const auto& turn : turns) {
        TranscriptPhraseSearch::Turn searched {turn.id, turn.text, {}};
        for (const auto& correction : turn.corrections) {
            searched.correctedRanges.push_back(
                {correction.correctedUTF16Start, correction.correctedUTF16Start + correction.correctedUTF16Length});
        }
        search.turns.push_back(std::move(searched));
    }
    return static_cast<int>(search.occurrences(correctedText).size());
}

}  // namespace TranscriptCorrectionSubmission

TranscriptTurnMenu TranscriptTurnMenu::of(int selectionLength, int textLength, bool speechAvailable, bool speaking)
{
    TranscriptTurnMenu menu;
    menu.correctEnabled = selectionLength > 0;
    menu.copyEnabled = selectionLength > 0;
    menu.selectAllEnabled = textLength > 0;
    if (speechAvailable) {
        // Desktops have no system-wide Stop Speaking, so the command stops what it started.
        menu.speech = speaking ? Speech::stop : Speech::start;
        menu.speechEnabled = speaking || selectionLength > 0;
    }
    return menu;
}

std::string TranscriptTurnMenu::speechTitle(Speech speech)
{
    switch (speech) {
    case Speech::none: return {};
    case Speech::start: return "Start Speaking";
    case Speech::stop: return "Stop Speaking";
    }
    return {};
}
