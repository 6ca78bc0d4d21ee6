#include "Meetings/Detail/TranscriptTextDecoration.h"

#include <gtest/gtest.h>

namespace {

using SpanKind = TextDecorationSpan::Kind;
using LocationKind = DocumentSearchLocation::Kind;

DocumentSearchMatch textMatch(int occurrence, std::int32_t begin, std::int32_t end)
{
    return {{LocationKind::transcriptText, 1, occurrence}, {LocationKind::transcriptText, 1, begin, end}};
}

TranscriptCorrectionRow decorationCorrection(std::int64_t start, std::int64_t length, std::string original)
{
    TranscriptCorrectionRow row;
    row.correctedUTF16Start = start;
    row.correctedUTF16Length = length;
    row.originalText = std::move(original);
    return row;
}

TEST(TranscriptTurnTextSelection, WholeCharactersOnly)
{
    // "a😀b": the emoji is two UTF-16 units, 1..3.
    const std::string text = "a\xF0\x9F\x98\x80" "b";
    struct Case {
        std::int64_t begin, end;
        std::optional<std::string> selected;
    };
    const Case cases[] = {
        {0, 1, "a"},
        {1, 3, "\xF0\x9F\x98\x80"},
        {0, 4, text},
        {2, 4, std::nullopt},  // starts inside the emoji
        {0, 2, std::nullopt},  // ends inside it
        {1, 1, std::nullopt},  // empty
        {3, 5, std::nullopt},  // past the end
        {-1, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.begin) + ".." + std::to_string(c.end));
        const auto selection = TranscriptTurnTextSelection::from(9, text, c.begin, c.end);
        ASSERT_EQ(selection.has_value(), c.selected.has_value());
        if (selection) {
            EXPECT_EQ(*selection, (TranscriptTurnTextSelection {9, *c.selected, c.begin, c.end}));
        }
    }
}

TEST(TranscriptTextDecoration, DrawsFittingMatchesThenUnderlinesAndSkipsTheRest)
{
    TranscriptTextSignature signature;
    signature.text = "ship the ship";  // 13 units
    signature.findMatches = {textMatch(0, 0, 4), textMatch(1, 9, 13), textMatch(2, 12, 14), textMatch(3, 5, 5)};
    signature.currentFindMatchID = textMatch(1, 0, 0).id;
    signature.corrections = {decorationCorrection(5, 3, "teh"), decorationCorrection(10, 4, "x"), decorationCorrection(-1, 2, "y"),
                             decorationCorrection(2, 0, "z")};
    EXPECT_EQ(TranscriptTextDecoration::spans(signature),
              (std::vector<TextDecorationSpan> {
                  {SpanKind::findMatch, 0, 4}, {SpanKind::currentFindMatch, 9, 13}, {SpanKind::correctionUnderline, 5, 8}}));
}

TEST(TranscriptTextDecoration, SignatureChangesWithWhatIsDrawnOnly)
{
    TranscriptTextSignature a;
    a.text = "hello";
    a.findMatches = {textMatch(0, 0, 2)};
    TranscriptTextSignature b = a;
    EXPECT_EQ(a, b);
    b.currentFindMatchID = textMatch(0, 0, 2).id;
    EXPECT_NE(a, b);  // only the current match moved: reload
    b = a;
    b.corrections = {decorationCorrection(0, 1, "h")};
    EXPECT_NE(a, b);
}

TEST(TranscriptTextDecoration, NotesQuoteTheRecognisedTextAndHoverTakesTheFirstFittingOne)
{
    const auto notes = TranscriptTextDecoration::notes(
        {decorationCorrection(20, 3, "out of range"), decorationCorrection(0, 5, " Teh  Qick "), decorationCorrection(2, 4, "second")});
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[1].description, "Corrected from \u201C Teh  Qick \u201D");
    using TranscriptTextDecoration::noteAt;
    EXPECT_EQ(noteAt(notes, 10, 0), 1u);
    EXPECT_EQ(noteAt(notes, 10, 3), 1u);  // both cover it: correction order decides
    EXPECT_EQ(noteAt(notes, 10, 5), 2u);
    EXPECT_EQ(noteAt(notes, 10, 6), std::nullopt);
    EXPECT_EQ(noteAt(notes, 30, 21), 0u);
    EXPECT_EQ(noteAt(notes, 22, 21), std::nullopt);  // the first note overruns a shorter text
}

TEST(DocumentSearchHighlighting, SkipsRangesThatDoNotFitTheText)
{
    using LK = LocationKind;
    const auto speaker = [](int occurrence, std::int32_t begin, std::int32_t end) {
        return DocumentSearchMatch {{LK::transcriptSpeaker, 3, occurrence}, {LK::transcriptSpeaker, 3, begin, end}};
    };
    const std::string text = "Ann \xF0\x9F\x98\x80 Ann";  // 10 units, the emoji at 4..6
    const std::vector<DocumentSearchMatch> matches {speaker(0, 0, 3), speaker(1, 8, 11), speaker(2, 5, 6),
                                                    speaker(3, 6, 9), speaker(4, -2, 1)};
    EXPECT_EQ(DocumentSearchHighlighting::plainText(text, matches, speaker(3, 0, 0).id),
              (std::vector<TextDecorationSpan> {{SpanKind::findMatch, 0, 3}, {SpanKind::currentFindMatch, 6, 9}}));
    EXPECT_EQ(DocumentSearchHighlighting::plainText(text, matches, std::nullopt).front().kind, SpanKind::findMatch);
}

}  // namespace
