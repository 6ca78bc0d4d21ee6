#include "Meetings/Detail/MeetingDocumentFindModel.h"

#include <gtest/gtest.h>

namespace {

using Kind = DocumentSearchLocation::Kind;
using Scope = MeetingDocumentFindScope;
// (turn id, begin) of each match.
using Place = std::pair<std::int64_t, std::int32_t>;
using Places = std::vector<Place>;

TranscriptCorrectionRow findCorrection(std::int64_t turnIndex, std::int64_t start, std::int64_t length)
{
    TranscriptCorrectionRow row;
    row.id = "c" + std::to_string(turnIndex) + "-" + std::to_string(start);
    row.turnIndex = turnIndex;
    row.correctedUTF16Start = start;
    row.correctedUTF16Length = length;
    return row;
}

MeetingDetailContent::Turn findTurn(std::int64_t id, std::string text, std::vector<TranscriptCorrectionRow> corrections = {})
{
    MeetingDetailContent::Turn t;
    t.id = id;
    t.speaker = "Ann";
    t.showsSpeaker = true;
    t.text = std::move(text);
    t.corrections = std::move(corrections);
    return t;
}

Places places(const MeetingDocumentFindModel& find)
{
    Places out;
    for (const auto& match : find.matches()) {
        EXPECT_EQ(match.location.kind, Kind::transcriptText);
        out.emplace_back(match.location.id, match.location.begin);
    }
    return out;
}

std::optional<Place> current(const MeetingDocumentFindModel& find)
{
    const auto match = find.currentMatch();
    if (!match) {
        return std::nullopt;
    }
    return Place {match->location.id, match->location.begin};
}

// A transcript-scope model with the correction row open on `query`.
void openOn(MeetingDocumentFindModel& find, std::vector<MeetingDetailContent::Turn> turns, const std::string& query)
{
    find.replaceDocument(std::string("summary acme"), std::move(turns), {});
    find.setCorrectionAvailable(true);
    find.setScope(Scope::transcript);
    find.setQuery(query);
    find.requestCorrecting();
    ASSERT_TRUE(find.isCorrecting());
}

TEST(FindCorrection, MatchesAreThePhrasePlacesNotYetReadingAsTheTargetForm)
{
    struct Case {
        const char* name;
        std::vector<MeetingDetailContent::Turn> turns;
        std::string query;
        std::string correctForm;
        Places places;
    };
    const Case cases[] = {
        {"every place, speaker names and summary left out",
         {findTurn(1, "acme and Acme"), findTurn(2, "no"), findTurn(3, "ACME")}, "acme", "", {{1, 0}, {1, 9}, {3, 0}}},
        {"a place reading exactly as the target leaves; one differing in case stays",
         {findTurn(1, "acme and Acme")}, "acme", "Acme", {{1, 0}}},
        {"the target is NFKC-normalised and trimmed",
         {findTurn(1, "acme and \xEF\xAC\x81ne")}, "fine", "  fine\n", {{1, 9}}},
        {"a place partly overlapping an earlier correction is not offered",
         {findTurn(1, "big acme corp acme", {findCorrection(1, 0, 6)})}, "acme", "", {{1, 14}}},
        {"a place coinciding with an earlier correction is offered again",
         {findTurn(1, "big acme corp", {findCorrection(1, 4, 4)})}, "acme", "", {{1, 4}}},
        {"later turns after an emoji count UTF-16 units",
         {findTurn(4, "\xF0\x9F\x98\x80 acme")}, "acme", "x", {{4, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeetingDocumentFindModel find;
        openOn(find, c.turns, c.query);
        find.setCorrectForm(c.correctForm);
        EXPECT_EQ(places(find), c.places);
        // Matches within a turn are numbered from 0 so identities survive reloads.
        std::map<std::int64_t, int> next;
        for (const auto& match : find.matches()) {
            EXPECT_EQ(match.id.occurrence, next[match.location.id]++);
        }
    }
}

TEST(FindCorrection, TheScanFollowsTheTurnsAndTheQuery)
{
    MeetingDocumentFindModel find;
    openOn(find, {findTurn(1, "acme acme")}, "acme");
    EXPECT_EQ(places(find), (Places {{1, 0}, {1, 5}}));
    find.replaceDocument(std::nullopt, {findTurn(1, "acme"), findTurn(2, "x acme")}, {});
    EXPECT_EQ(places(find), (Places {{1, 0}, {2, 2}}));
    find.setQuery("x");
    EXPECT_EQ(places(find), (Places {{2, 0}}));
    // Closing the row goes back to plain finding; reopening scans the cached phrase again.
    find.setCorrecting(false);
    EXPECT_FALSE(find.isCorrecting());
    find.setQuery("acme");
    find.setCorrecting(true);
    EXPECT_EQ(places(find), (Places {{1, 0}, {2, 2}}));
}

TEST(FindCorrection, DraftNeedsAnOpenRowACurrentPlaceAndANonEmptyTarget)
{
    MeetingDocumentFindModel find;
    openOn(find, {findTurn(7, "\xF0\x9F\x98\x80 acme and Acme")}, "acme");
    find.next();  // the second place
    for (const char* blank : {"", "   ", "\n\t"}) {
        find.setCorrectForm(blank);
        EXPECT_FALSE(find.canApplyCorrection()) << '"' << blank << '"';
        EXPECT_EQ(find.correctionDraft(false), std::nullopt);
    }
    find.setCorrectForm(" ACME ");
    find.remembersCorrection = false;
    ASSERT_TRUE(find.canApplyCorrection());
    EXPECT_EQ(find.correctionDraft(true),
              (FindCorrectionDraft {7, "Acme", {12, 16}, "ACME", false, true}));

    find.setCorrecting(false);
    EXPECT_FALSE(find.canApplyCorrection());
    EXPECT_EQ(find.beginCorrection(false), std::nullopt);
    EXPECT_FALSE(find.isApplyingCorrection());
}

struct Resume {
    const char* name;
    std::vector<MeetingDetailContent::Turn> before;
    int pick;  // index of the current match to correct
    bool all;
    bool succeeds;
    std::vector<MeetingDetailContent::Turn> after;  // the reloaded transcript
    std::optional<Place> current;
};

TEST(FindCorrection, AfterAStoredCorrectionTheNextPlaceBecomesCurrent)
{
    const Resume cases[] = {
        {"the second of three places in a turn: the former third follows",
         {findTurn(1, "acme, acme, acme")}, 1, false, true,
         {findTurn(1, "acme, ACME Inc, acme", {findCorrection(1, 6, 8)})}, Place {1, 16}},
        {"the last place of the last turn wraps to the first remaining one",
         {findTurn(1, "acme"), findTurn(2, "so acme")}, 1, false, true,
         {findTurn(1, "acme"), findTurn(2, "so ACME Inc", {findCorrection(2, 3, 8)})}, Place {1, 0}},
        {"the next place lies in a later turn",
         {findTurn(1, "acme"), findTurn(2, "acme")}, 0, false, true,
         {findTurn(1, "ACME Inc", {findCorrection(1, 0, 8)}), findTurn(2, "acme")}, Place {2, 0}},
        {"correcting everything keeps the identity that is left",
         {findTurn(1, "acme acme"), findTurn(2, "x acme")}, 2, true, true,
         {findTurn(1, "acme acme"), findTurn(2, "x acme y acme")}, Place {2, 2}},
        {"correcting everything leaves nothing current when no place is left",
         {findTurn(1, "acme acme")}, 0, true, true,
         {findTurn(1, "ACME Inc ACME Inc", {findCorrection(1, 0, 8), findCorrection(1, 9, 8)})}, std::nullopt},
        {"a refused store drops the resume point: the identity is kept",
         {findTurn(1, "acme, acme, acme")}, 1, false, false,
         {findTurn(1, "acme, acme, acme and acme")}, Place {1, 6}},
    };
    for (const Resume& c : cases) {
        SCOPED_TRACE(c.name);
        MeetingDocumentFindModel find;
        openOn(find, c.before, "acme");
        find.setCorrectForm("ACME Inc");
        for (int i = 0; i < c.pick; ++i) {
            find.next();
        }
        const auto draft = find.beginCorrection(c.all);
        ASSERT_TRUE(draft);
        EXPECT_TRUE(find.isApplyingCorrection());
        EXPECT_FALSE(find.canApplyCorrection());  // no second correction while storing
        EXPECT_EQ(draft->correctsAllMatches, c.all);
        EXPECT_EQ(find.resumePoint().has_value(), !c.all);
        find.finishCorrection(c.succeeds);
        EXPECT_FALSE(find.isApplyingCorrection());
        find.replaceDocument(std::nullopt, c.after, {});
        EXPECT_EQ(current(find), c.current);
        EXPECT_EQ(find.resumePoint(), std::nullopt);
    }
}

TEST(FindCorrection, TheResumePointWaitsForChangedTurns)
{
    MeetingDocumentFindModel find;
    const std::vector turns {findTurn(1, "acme acme acme")};
    openOn(find, turns, "acme");
    find.setCorrectForm("Acme");
    find.next();
    ASSERT_TRUE(find.beginCorrection(false));
    find.finishCorrection(true);
    ASSERT_EQ(find.resumePoint(), (MeetingDocumentFindModel::ResumePoint {1, 9}));
    // A summary-only reload is not the corrected transcript.
    find.replaceDocument(std::string("new summary"), turns, {});
    EXPECT_EQ(current(find), (Place {1, 5}));
    EXPECT_TRUE(find.resumePoint());
    find.replaceDocument(std::nullopt, {findTurn(1, "acme Acme acme", {findCorrection(1, 5, 4)})}, {});
    EXPECT_EQ(current(find), (Place {1, 10}));
}

TEST(FindCorrection, RowOpensOnlyWithTurnsAndInTheTranscript)
{
    MeetingDocumentFindModel find;
    int tabSwitches = 0;
    find.showTranscript = [&] { ++tabSwitches; };
    find.replaceDocument(std::string("acme"), {}, {"acme legacy"});
    find.setQuery("acme");

    // No turns: nothing at all, not even the bar.
    find.requestCorrecting();
    EXPECT_FALSE(find.isPresented);
    EXPECT_EQ(tabSwitches, 0);

    find.replaceDocument(std::string("acme"), {findTurn(1, "acme")}, {});
    find.setCorrectionAvailable(true);
    find.requestCorrecting();
    EXPECT_TRUE(find.isPresented);
    EXPECT_EQ(tabSwitches, 1);
    EXPECT_FALSE(find.isCorrecting());  // waits for the Transcript tab
    EXPECT_EQ(find.matches().front().location.kind, Kind::protocolDocument);

    const int fieldFocus = find.focusGeneration;
    find.setScope(Scope::transcript);
    EXPECT_TRUE(find.isCorrecting());
    EXPECT_FALSE(find.opensCorrectingOnTranscript());
    EXPECT_EQ(find.correctFormFocusGeneration, 1);  // a query is there: focus the corrected form
    EXPECT_EQ(find.focusGeneration, fieldFocus);
    EXPECT_EQ(places(find), (Places {{1, 0}}));

    // The summary tab and plain Find both close the row.
    find.setScope(Scope::protocolDocument);
    EXPECT_FALSE(find.isCorrecting());
    find.setScope(Scope::transcript);
    EXPECT_FALSE(find.isCorrecting());
    find.requestCorrecting();
    ASSERT_TRUE(find.isCorrecting());
    find.present();
    EXPECT_FALSE(find.isCorrecting());

    // With an empty query the find field takes focus instead.
    find.setQuery("");
    const int before = find.focusGeneration;
    find.requestCorrecting();
    EXPECT_EQ(find.focusGeneration, before + 1);
    EXPECT_EQ(find.correctFormFocusGeneration, 2);
}

TEST(FindCorrection, LosingTheTurnsClosesTheRowAndRestoresPlainMatches)
{
    MeetingDocumentFindModel find;
    openOn(find, {findTurn(1, "Acme met acme"), findTurn(2, "Acme")}, "acme");
    find.setCorrectForm("acme");  // the second place of turn 1 reads as the target
    ASSERT_EQ(places(find), (Places {{1, 0}, {2, 0}}));
    find.next();
    ASSERT_EQ(current(find), (Place {2, 0}));

    find.setCorrectionAvailable(false);
    EXPECT_FALSE(find.isCorrecting());
    // Plain matches include the place reading as the target; the current match keeps its identity.
    EXPECT_EQ(find.matches().size(), 3U);
    EXPECT_EQ(current(find), (Place {2, 0}));
    find.requestCorrecting();
    EXPECT_FALSE(find.isCorrecting());
}

TEST(FindCorrection, ResetClosesTheRowButKeepsAvailability)
{
    MeetingDocumentFindModel find;
    openOn(find, {findTurn(1, "acme acme")}, "acme");
    find.setCorrectForm("ACME");
    find.remembersCorrection = false;
    find.next();
    ASSERT_TRUE(find.beginCorrection(false));
    find.reset();
    EXPECT_FALSE(find.isCorrecting());
    EXPECT_EQ(find.correctForm(), "");
    EXPECT_TRUE(find.remembersCorrection);
    EXPECT_EQ(find.resumePoint(), std::nullopt);
    EXPECT_TRUE(find.isCorrectionAvailable());
    EXPECT_TRUE(find.isApplyingCorrection());  // the store still runs; its finish clears it
    find.finishCorrection(true);
    EXPECT_FALSE(find.isApplyingCorrection());
}

}  // namespace
