#include "Meetings/Detail/TranscriptTextDecoration.h"

#include "Cleanup/Utf16Text.h"

std::optional<TranscriptTurnTextSelection> TranscriptTurnTextSelection::from(std::int64_t turnIndex,
                                                                             std::string_view text,
                                                                             std::int64_t begin, std::int64_t end)
{
    const std::u16string units = utf16text::fromUtf8(text);
    const auto length = static_cast<std::int64_t>(units.size());
    if (begin < 0 || end <= begin || end > length) {
        return std::nullopt;
    }
    if (!utf16text::isCharacterBoundary(units, begin) || !utf16text::isCharacterBoundary(units, end)) {
        return std::nullopt;
    }
    const std::u16string_view view(units);
    return TranscriptTurnTextSelection {
        turnIndex, utf16text::toUtf8(view.substr(std::size_t(begin), std::size_t(end - begin))), begin, end};
}

namespace {

bool fits(std::int64_t begin, std::int64_t length, std::int64_t textLength)
{
    return begin >= 0 && length >= 1 && begin + length <= textLength;
}

TextDecorationSpan::Kind matchKind(const DocumentSearchMatch& match,
                                   const std::optional<DocumentSearchMatch::ID>& current)
{
    return current && match.id == *current ? TextDecorationSpan::Kind::currentFindMatch
                                           : TextDecorationSpan::Kind::findMatch;
}

}  // namespace

namespace TranscriptTextDecoration {

std::int64_t utf16Length(std::string_view text)
{
    return static_cast<std::int64_t>(utf16text::fromUtf8(text).size());
}

std::vector<TextDecorationSpan> spans(const TranscriptTextSignature& signature)
{
    const std::int64_t length = utf16Length(signature.text);
    std::vector<TextDecorationSpan> out;
    for (const auto& match : signature.findMatches) {
        const std::int64_t begin = match.location.begin;
        const std::int64_t end = match.location.end;
        if (fits(begin, end - begin, length)) {
            out.push_back({matchKind(match, signature.currentFindMatchID), begin, end});
        }
    }
    for (const auto& correction : signature.corrections) {
        if (fits(correction.correctedUTF16Start, correction.correctedUTF16Length, length)) {
            out.push_back({TextDecorationSpan::Kind::correctionUnderline, correction.correctedUTF16Start,
                           correction.correctedUTF16Start + correction.correctedUTF16Length});
        }
    }
    return out;
}

std::vector<TranscriptCorrectionNote> notes(const std::vector<TranscriptCorrectionRow>& corrections)
{
    std::vector<TranscriptCorrectionNote> out;
    out.reserve(corrections.size());
    for (const auto& correction : corrections) {
        out.push_back({correction.correctedUTF16Start, correction.correctedUTF16Start + correction.correctedUTF16Length,
                       "Corrected from \u201C" + correction.originalText + "\u201D"});
    }
    return out;
}

std::optional<std::size_t> noteAt(const std::vector<TranscriptCorrectionNote>& notes, std::int64_t utf16Length,
                                  std::int64_t position)
{
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const auto& note = notes[i];
        if (fits(note.begin, note.end - note.begin, utf16Length) && position >= note.begin && position < note.end) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace TranscriptTextDecoration

namespace DocumentSearchHighlighting {

std::vector<TextDecorationSpan> plainText(std::string_view text, const std::vector<DocumentSearchMatch>& matches,
                                          const std::optional<DocumentSearchMatch::ID>& currentMatchID)
{
    const std::u16string units = utf16text::fromUtf8(text);
    const auto length = static_cast<std::int64_t>(units.size());
    std::vector<TextDecorationSpan> out;
    for (const auto& match : matches) {
        const std::int64_t begin = match.location.begin;
        const std::int64_t end = match.location.end;
        // A range must land on whole characters of this text to be drawn.
        if (begin < 0 || end <= begin || end > length || !utf16text::isCharacterBoundary(units, begin)
            || !utf16text::isCharacterBoundary(units, end)) {
            continue;
        }
        out.push_back({matchKind(match, currentMatchID), begin, end});
    }
    return out;
}

}  // namespace DocumentSearchHighlighting
