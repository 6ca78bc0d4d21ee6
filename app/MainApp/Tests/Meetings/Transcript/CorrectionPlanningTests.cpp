#include "Meetings/Transcript/CorrectionPlanning.h"

#include <gtest/gtest.h>

namespace {

using namespace correctionplanning;
using Kind = MeetingTranscriptServiceError::Kind;

TranscriptTurnRow planTurn(std::int64_t idx, std::string raw, std::string text = {})
{
    return {"M", idx, double(idx), "Ann", raw, text.empty() ? raw : std::move(text)};
}

TranscriptCorrectionRow correction(std::string id, std::int64_t turnIndex, std::string original, std::string replacement,
                                   std::int64_t sourceStart, std::int64_t correctedStart,
                                   std::optional<std::string> variant = {})
{
    TranscriptCorrectionRow row;
    row.id = std::move(id);
    row.meetingID = "M";
    row.turnIndex = turnIndex;
    row.terminologyVariantID = std::move(variant);
    row.sourceUTF16Start = sourceStart;
    row.sourceUTF16Length = std::int64_t(std::u16string(original.begin(), original.end()).size());
    row.correctedUTF16Start = correctedStart;
    row.correctedUTF16Length = std::int64_t(replacement.size());
    row.originalText = std::move(original);
    row.replacementText = std::move(replacement);
    return row;
}

MeetingTranscriptSnapshot snapshot(std::vector<TranscriptTurnRow> turns, std::vector<TranscriptCorrectionRow> corrections = {})
{
    MeetingTranscriptSnapshot s;
    s.row.id = "M";
    s.row.slug = "m";
    s.row.workspaceID = "work";
    s.turns = std::move(turns);
    s.corrections = std::move(corrections);
    return s;
}

MeetingTranscriptCorrectionRequest request(std::int64_t turnIndex, std::string source, Utf16Range range,
                                           std::string corrected, bool allMatches = false)
{
    return {"m", turnIndex, std::move(source), range, std::move(corrected), false, allMatches};
}

// Recognised "abcde fghij klmno"; "abcde" was corrected to an 8-unit form at visible [0, 8).
const TranscriptTurnRow correctedTurn = planTurn(0, "abcde fghij klmno", "ABCDEFGH fghij klmno");
const TranscriptCorrectionRow earlier = correction("C1", 0, "abcde", "ABCDEFGH", 0, 0, "V1");

TEST(RawSelection, MapsVisibleRangesPastEarlierCorrectionsOntoTheRecognisedText)
{
    struct Case {
        const char* name;
        Utf16Range visible;
        std::expected<RawSelection, MeetingTranscriptServiceError> expected;
    };
    const Case cases[] = {
        {"after the correction", {9, 14}, RawSelection {"fghij", {6, 11}, {}, {}}},
        {"exactly the correction", {0, 8}, RawSelection {"abcde", {0, 5}, "V1", "C1"}},
        {"inside the correction", {2, 5}, std::unexpected(MeetingTranscriptServiceError::of(Kind::selectionIncludesCorrection))},
        {"across its end", {5, 12}, std::unexpected(MeetingTranscriptServiceError::of(Kind::selectionIncludesCorrection))},
        {"empty", {9, 9}, std::unexpected(MeetingTranscriptServiceError::of(Kind::invalidSelection))},
        {"past the end", {15, 30}, std::unexpected(MeetingTranscriptServiceError::of(Kind::invalidSelection))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rawSelection(correctedTurn, {earlier}, c.visible), c.expected) << c.name;
    }
}

TEST(RawSelection, RefusesAnEarlierCorrectionWhoseRecognisedTextMovedAndATurnThatNoLongerMatches)
{
    TranscriptCorrectionRow stale = earlier;
    stale.sourceUTF16Start = 1;  // the recognised text there is no longer "abcde"
    EXPECT_EQ(rawSelection(correctedTurn, {stale}, {0, 8}).error().kind, Kind::selectionIncludesCorrection);

    const TranscriptTurnRow edited = planTurn(0, "abcde XXXXX klmno", "ABCDEFGH fghij klmno");
    EXPECT_EQ(rawSelection(edited, {earlier}, {9, 14}).error().kind, Kind::selectionChanged);
}

TEST(RawSelection, SpanningTwoCorrectionsIsRefused)
{
    const TranscriptTurnRow two = planTurn(0, "ab cd", "AB CD");
    const std::vector corrections {correction("C1", 0, "ab", "AB", 0, 0), correction("C2", 0, "cd", "CD", 3, 3)};
    EXPECT_EQ(rawSelection(two, corrections, {0, 5}).error().kind, Kind::selectionIncludesCorrection);
}

TEST(CorrectionPlan, RefusesBadRequestsInOrder)
{
    const auto base = snapshot({planTurn(0, "hello world"), planTurn(1, "a \U0001F600 b")});
    struct Case {
        const char* name;
        MeetingTranscriptSnapshot snapshot;
        MeetingTranscriptCorrectionRequest request;
        Kind expected;
    };
    auto noTurns = snapshot({});
    noTurns.row.transcriptMD = "  \n ";
    const Case cases[] = {
        {"no turns, blank transcript", noTurns, request(0, "x", {0, 1}, "y"), Kind::noTranscript},
        {"missing turn", base, request(7, "hello", {0, 5}, "Hallo"), Kind::turnNotFound},
        {"half an emoji", base, request(1, "a \xF0\x9F", {0, 3}, "x"), Kind::invalidSelection},
        {"empty range", base, request(0, "", {2, 2}, "x"), Kind::invalidSelection},
        {"text moved", base, request(0, "hullo", {0, 5}, "Hallo"), Kind::selectionChanged},
        {"blank corrected form", base, request(0, "hello", {0, 5}, " \n\t"), Kind::emptyCorrectForm},
        {"same after normalising", base, request(0, "hello", {0, 5}, " hello "), Kind::unchangedCorrection},
        {"same after compatibility composition", snapshot({planTurn(0, "fix it")}), request(0, "fix", {0, 3}, "\uFB01x"),
         Kind::unchangedCorrection},
    };
    for (const Case& c : cases) {
        const auto plan = makeCorrectionPlan(c.snapshot, c.request, {});
        ASSERT_FALSE(plan) << c.name;
        EXPECT_EQ(plan.error().kind, c.expected) << c.name;
    }
}

TEST(CorrectionPlan, AllMatchesShiftLaterPlacesAndEarlierCorrectionsOfTheTurn)
{
    // "abc" three times, then an earlier correction "zz"→"ZZ" at the end of the turn.
    const auto s = snapshot({planTurn(0, "abc x abc y abc zz", "abc x abc y abc ZZ")},
                            {correction("C9", 0, "zz", "ZZ", 16, 16)});
    const auto plan = makeCorrectionPlan(s, request(0, "abc", {0, 3}, "ABCDE", true), jsonenc::Timestamp {});
    ASSERT_TRUE(plan) << plan.error().errorDescription().toStdString();
    EXPECT_EQ(plan->anchor.correctedUTF16Range, (Utf16Range {0, 5}));
    ASSERT_EQ(plan->others.size(), 2u);
    EXPECT_EQ(plan->others[0].visibleUTF16Range, (Utf16Range {6, 9}));
    EXPECT_EQ(plan->others[0].correctedUTF16Range, (Utf16Range {8, 13}));  // +2
    EXPECT_EQ(plan->others[1].visibleUTF16Range, (Utf16Range {12, 15}));
    EXPECT_EQ(plan->others[1].correctedUTF16Range, (Utf16Range {16, 21}));  // +4
    ASSERT_EQ(plan->retainedCorrections.size(), 1u);
    EXPECT_EQ(plan->retainedCorrections[0].correctedUTF16Start, 22);  // +6
    EXPECT_EQ(plan->turns[0].text, "ABCDE x ABCDE y ABCDE ZZ");
    EXPECT_EQ(plan->turns[0].rawText, "abc x abc y abc zz");
    EXPECT_EQ(plan->workspace, WorkspaceID {"work"});

    const auto rows = plan->correctionRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].id, "C9");
    EXPECT_EQ(rows[1].id, plan->others[0].id);
    EXPECT_EQ(rows[2].id, plan->others[1].id);
    EXPECT_EQ(rows[3].id, plan->anchor.id);
    EXPECT_EQ(rows[3].origin, TranscriptCorrectionOrigin::manual);
    EXPECT_EQ(rows[2].correctedUTF16Start, 16);
    EXPECT_EQ(rows[2].correctedUTF16Length, 5);
    EXPECT_EQ(rows[2].sourceUTF16Start, 12);
    EXPECT_EQ(rows[2].sourceUTF16Length, 3);
}

TEST(CorrectionPlan, SelectingAnIntactCorrectionReplacesItAndCarriesItsSpelling)
{
    const auto plan = makeCorrectionPlan(snapshot({correctedTurn}, {earlier}), request(0, "ABCDEFGH", {0, 8}, "Abc"), {});
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->retainedCorrections.empty());
    EXPECT_EQ(plan->replacingTerminologyVariantID, "V1");
    EXPECT_EQ(plan->anchor.sourceText, "abcde");
    EXPECT_EQ(plan->anchor.sourceUTF16Range, (Utf16Range {0, 5}));
    EXPECT_EQ(plan->turns[0].text, "Abc fghij klmno");
}

TEST(CorrectionPlan, AMeetingWithoutTurnsIsPlannedOnItsParsedTranscript)
{
    auto s = snapshot({});
    s.row.transcriptMD = "[00:01] Ann: hello there\n[00:05] Ben: bye";
    const auto plan = makeCorrectionPlan(s, request(1, "bye", {0, 3}, "Goodbye"), {});
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->turns.size(), 2u);
    EXPECT_EQ(plan->turns[0].idx, 0);
    EXPECT_EQ(plan->turns[0].rawText, "hello there");
    EXPECT_EQ(plan->turns[1].rawText, "bye");
    EXPECT_EQ(plan->turns[1].text, "Goodbye");
    EXPECT_NE(plan->transcript.find("Goodbye"), std::string::npos);
}

TEST(PhraseSearch, FindsOtherPlacesButNotCorrectedOnesNorThoseAlreadyCorrect)
{
    using Occurrence = TranscriptPhraseSearch::Occurrence;
    const std::vector turns {planTurn(0, "cooper netties and Cooper  Netties"), planTurn(1, "Kubernetes vs cooper netties"),
                             planTurn(2, "cooper nettiesX, cooper netties")};
    // Turn 2 holds an earlier correction over part of its second place.
    const std::vector corrections {correction("C", 2, "netties", "netties", 24, 24)};
    const Occurrence anchor {0, {0, 14}};
    const auto search = phraseSearch(turns, corrections, anchor, "cooper netties");
    EXPECT_EQ(search.occurrences("Kubernetes"),
              (std::vector<Occurrence> {anchor, {0, {19, 34}}, {1, {14, 28}}}));
    EXPECT_EQ(search.occurrences("cooper netties"), std::vector {anchor});
    EXPECT_EQ(search.occurrences("  "), std::vector {anchor});

    TranscriptPhraseSearch find = search;
    find.anchor.reset();
    find.selectedText = "absent";
    EXPECT_TRUE(find.occurrences("\uFFFC").empty());
}

TEST(PhraseSearch, AMatchEqualToAnEarlierCorrectionIsOffered)
{
    const std::vector turns {planTurn(0, "ab cd"), planTurn(1, "xx cd")};
    const auto search = phraseSearch(turns, {correction("C", 1, "cd", "cd", 3, 3)}, {0, {3, 5}}, "cd");
    EXPECT_EQ(search.occurrences("CD").size(), 2u);
}

TEST(PhraseSearch, AstralCharactersCountTwoUnits)
{
    const std::vector turns {planTurn(0, "\U0001F600 api \U0001F600 api")};
    const auto search = phraseSearch(turns, {}, {0, {3, 6}}, "api");
    EXPECT_EQ(search.occurrences("API"),
              (std::vector<TranscriptPhraseSearch::Occurrence> {{0, {3, 6}}, {0, {10, 13}}}));
}

}  // namespace
