#pragma once

#include "Meetings/Database/TranscriptRows.h"
#include "Meetings/Detail/MeetingDocumentFindModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A selection leaving a turn's text: whole characters only, positions in UTF-16 units.
struct TranscriptTurnTextSelection {
    std::int64_t turnIndex = 0;
    std::string text;
    std::int64_t utf16Begin = 0;
    std::int64_t utf16End = 0;

    // None when empty, out of the text, or when an end splits a character (half an emoji).
    Utf16Range utf16Range() const { return {utf16Begin, utf16End}; }

    static std::optional<TranscriptTurnTextSelection> from(std::int64_t turnIndex, std::string_view text,
                                                           std::int64_t begin, std::int64_t end);

    friend bool operator==(const TranscriptTurnTextSelection&, const TranscriptTurnTextSelection&) = default;
};

// One styled stretch of a turn or a plain text, in UTF-16 units.
struct TextDecorationSpan {
    enum class Kind { findMatch, currentFindMatch, correctionUnderline };
    Kind kind = Kind::findMatch;
    std::int64_t begin = 0;
    std::int64_t end = 0;
    friend bool operator==(const TextDecorationSpan&, const TextDecorationSpan&) = default;
};

// A corrected stretch and what was recognised there, for hover, tool tips and screen readers.
struct TranscriptCorrectionNote {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::string description;  // Corrected from “…”
    friend bool operator==(const TranscriptCorrectionNote&, const TranscriptCorrectionNote&) = default;
};

// Everything a turn's text is drawn from; the text is reloaded only when this changes, so updates
// that leave it alone (the playback tint moving) keep the user's selection.
struct TranscriptTextSignature {
    std::string text;
    std::vector<TranscriptCorrectionRow> corrections;
    std::vector<DocumentSearchMatch> findMatches;
    std::optional<DocumentSearchMatch::ID> currentFindMatchID;
    friend bool operator==(const TranscriptTextSignature&, const TranscriptTextSignature&) = default;
};

namespace TranscriptTextDecoration {

// Find backgrounds in match order, then correction underlines in correction order; spans that do
// not fit the text are left out.
std::vector<TextDecorationSpan> spans(const TranscriptTextSignature& signature);

// One note per correction, in correction order, unvalidated.
std::vector<TranscriptCorrectionNote> notes(const std::vector<TranscriptCorrectionRow>& corrections);

// The first note that fits a text of `utf16Length` units and holds the character at `position`.
std::optional<std::size_t> noteAt(const std::vector<TranscriptCorrectionNote>& notes, std::int64_t utf16Length,
                                  std::int64_t position);

std::int64_t utf16Length(std::string_view text);

}  // namespace TranscriptTextDecoration

// Highlights for a speaker label or a legacy line: matches whose range fits the text, the current
// one marked.
namespace DocumentSearchHighlighting {
std::vector<TextDecorationSpan> plainText(std::string_view text, const std::vector<DocumentSearchMatch>& matches,
                                          const std::optional<DocumentSearchMatch::ID>& currentMatchID);
}
