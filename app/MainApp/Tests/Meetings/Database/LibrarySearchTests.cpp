#include "FileDatabaseTest.h"
#include "LiteralSearch.h"
#include "SearchCorpus.h"

#include "Meetings/Database/MeetingSummaryMarkdown.h"
#include "Support/CancellationToken.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using namespace meetingstest;
using Field = MeetingSearchField;

}  // namespace

// Readable failures: the fields that tell results apart.
void PrintTo(const MeetingSearchResult& r, std::ostream* os)
{
    *os << r.slug << " matches=" << r.totalMatches << " best=" << r.bestField << " snippets=[";
    for (const auto& s : r.snippets) {
        *os << s.field << "#" << s.turnIndex.value_or(-9) << " '" << s.text << "' ";
    }
    *os << "]";
}

namespace {

const std::string start(MeetingSearch::matchStartMarker);
const std::string end(MeetingSearch::matchEndMarker);

TEST(MeetingSearchExpression, TokensAreRunsOfLettersAndDigits)
{
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
        const char* sql;  // nullptr: no expression
    };
    const Case cases[] = {
        {"budget, Q3-plan", {"budget", "Q3", "plan"}, R"("budget" "Q3" "plan"*)"},
        {"don't", {"don", "t"}, R"("don" "t"*)"},
        {"\"quoted\" *star*", {"quoted", "star"}, R"("quoted" "star"*)"},
        {"Caf\xC3\xA9 \xC2\xBD", {"Caf\xC3\xA9", "\xC2\xBD"}, "\"Caf\xC3\xA9\" \"\xC2\xBD\"*"},
        {" -- ?! \xF0\x9F\x98\x80 ", {}, nullptr},
        {"", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto expression = MeetingSearchMatchExpression::from(c.text);
        ASSERT_EQ(expression.has_value(), c.sql != nullptr);
        if (expression) {
            EXPECT_EQ(expression->tokens, c.tokens);
            EXPECT_EQ(expression->sql, c.sql);
        }
    }
}

TEST(MeetingSearchExcerpt, CleaningStepsAndMatchRanges)
{
    EXPECT_EQ(MeetingSearch::collapsingWhitespace(" a \n\t b\xE2\x80\x83" "c  "), "a b c");
    EXPECT_EQ(MeetingSearch::strippingMarkup("## **Owner:** `deploy` --- > # ~~old~~ [\"Ann\",\"Ben\"] x = y"),
              "Owner: deploy old Ann, Ben x y");

    // 26 characters before the first match stay; with 27 the excerpt is cut at a word.
    const std::string exactly26 = "abcde fghij klmno pqrst uv";
    const std::string twentySeven = "Xabcde fghij klmno pqrst uv";
    ASSERT_EQ(exactly26.size(), 26u);
    EXPECT_EQ(MeetingSearch::trimmingLeadingContext(exactly26 + start + "hit" + end, 26), exactly26 + start + "hit" + end);
    EXPECT_EQ(MeetingSearch::trimmingLeadingContext(twentySeven + start + "hit" + end, 26),
              "\xE2\x80\xA6" "fghij klmno pqrst uv" + start + "hit" + end);
    EXPECT_EQ(MeetingSearch::trimmingLeadingContext("no match at all", 3), "no match at all");

    struct Case {
        std::string marked;
        std::string text;
        std::vector<TextRange> ranges;
    };
    const Case cases[] = {
        {"\xF0\x9F\x98\x80 " + start + "word" + end + " tail", "\xF0\x9F\x98\x80 word tail", {{3, 7}}},
        {start + start + "a" + end + " " + start + end + "b " + end + "c " + start + "d", "a b c d", {{0, 1}}},
        {"e\xCC\x81 " + start + "x" + end, "e\xCC\x81 x", {{3, 4}}},
    };
    for (const Case& c : cases) {
        const auto [text, ranges] = MeetingSearch::parseMarkedSnippet(c.marked);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(ranges, c.ranges);
    }

    // 50 characters of words before the match: "…" plus the words within the last 26.
    const std::string fifty = "alpha bravo charlie delta echo foxtrot golf hotel ";
    ASSERT_EQ(fifty.size(), 50u);
    const auto [text, ranges] = MeetingSearch::cleanExcerpt(fifty + start + "india" + end);
    EXPECT_EQ(text, "\xE2\x80\xA6" "echo foxtrot golf hotel india");
    EXPECT_EQ(ranges, (std::vector<TextRange> {{25, 30}}));
}

TEST(MeetingSearchRanking, RecencyAndStrongestFieldBlendWithRelevance)
{
    const auto now = at(1'700'000'000);
    const auto days = [&](int d) { return now - std::chrono::days(d); };
    EXPECT_DOUBLE_EQ(MeetingSearch::rankScore(-1.0, Field::title, now, now), 5.0);
    EXPECT_NEAR(MeetingSearch::rankScore(-1.0, Field::title, days(30), now), 3.736, 0.0005);
    EXPECT_DOUBLE_EQ(MeetingSearch::rankScore(-1.0, Field::transcript, now, now), 3.0);
    EXPECT_DOUBLE_EQ(MeetingSearch::rankScore(-1.0, Field::protocolDoc, now + std::chrono::days(3), now), 3.5)
        << "a meeting after now counts as now";
}

class LibrarySearch : public FileDatabaseTest {
protected:
    std::vector<MeetingSearchResult> fast(std::string_view text, const WorkspaceID& workspace,
                                          std::set<Field> fields = {}, std::int64_t limit = 20, std::int64_t snippets = 3,
                                          std::optional<jsonenc::Timestamp> after = {},
                                          std::optional<jsonenc::Timestamp> before = {})
    {
        auto results = database->searchMeetings(text, workspace, fields, limit, snippets, after, before, now);
        EXPECT_TRUE(results) << results.error();
        return results ? *results : std::vector<MeetingSearchResult> {};
    }
    std::vector<MeetingSearchResult> literal(std::string_view text, const WorkspaceID& workspace,
                                             std::set<Field> fields = {}, std::int64_t limit = 20,
                                             std::int64_t snippets = 3, std::optional<jsonenc::Timestamp> after = {},
                                             std::optional<jsonenc::Timestamp> before = {})
    {
        return database->queue().withConnection([&](Connection& connection) {
            return literalsearch::search(connection, text, workspace, fields, limit, snippets, after, before, now);
        });
    }
    void seed()
    {
        for (const auto& meeting : searchcorpus::make(40)) {
            add(meeting.row, meeting.turns);
        }
    }

    const jsonenc::Timestamp now = at(1'700'000'000);
};

struct Query {
    const char* text;
    std::set<Field> fields;
    std::int64_t limit;
    std::int64_t snippets;
};

const Query queries[] = {
    {"budget", {}, 20, 3},
    {"bud", {}, 20, 3},
    {"plan", {}, 20, 3},
    {"plan budget", {}, 20, 3},
    {"cafe", {}, 20, 3},
    {"UBER", {}, 20, 3},
    {"resume naive", {}, 5, 1},
    {"Dana", {}, 20, 3},
    {"chloe deploy", {}, 20, 3},
    {"review", {Field::title}, 20, 3},
    {"review", {Field::protocolDoc}, 20, 3},
    {"review", {Field::transcript}, 30, 3},
    {"metrics", {Field::title, Field::transcript}, 20, 2},
    {"metrics", {Field::title, Field::protocolDoc, Field::transcript}, 20, 3},
    {"ann ben", {}, 20, 3},
    {"a", {}, 7, 0},
    {"r", {}, 1000, 2},
    {"budget", {}, 2, 3},
    {"d", {}, 3, 1},
    {"re", {Field::title, Field::protocolDoc}, 1, 2},
    {"review", {Field::transcript}, 4, 3},
};

TEST_P(LibrarySearch, EqualsTheLiteralStatements)
{
    seed();
    for (const WorkspaceID& workspace : {WorkspaceID::personal(), WorkspaceID {"work"}}) {
        for (const Query& q : queries) {
            SCOPED_TRACE(std::string(q.text) + " in " + workspace.rawValue);
            const auto expected = literal(q.text, workspace, q.fields, q.limit, q.snippets);
            EXPECT_EQ(fast(q.text, workspace, q.fields, q.limit, q.snippets), expected);
            if (std::string_view(q.text) == "budget" && q.limit == 20 && workspace == WorkspaceID::personal()) {
                EXPECT_GE(expected.size(), 5u) << "the corpus exercises the search";
            }
        }
    }
    const auto bound = at(1'700'000'000 - 30 * 86'400);
    EXPECT_EQ(fast("e", WorkspaceID::personal(), {}, 50, 1, bound, now),
              literal("e", WorkspaceID::personal(), {}, 50, 1, bound, now));
}

// Only meetings that could still reach the kept places are scored. An old meeting whose one
// short turn repeats the word must still beat over a hundred recent ones that mention it once
// in a long turn, though their bounds put it last, past the meetings scored first: a bound on
// its best score that is too low would leave it out.
TEST_P(LibrarySearch, AStrongOldMatchOutranksManyWeakRecentOnes)
{
    seed();
    std::string filler;
    for (int i = 0; i < 40; ++i) {
        filler += " filler";
    }
    for (int m = 0; m < 160; ++m) {
        const std::string id = "W" + std::to_string(m);
        MeetingRow recent = meeting(id, "weak-" + std::to_string(m), "Weekly sync");
        recent.startedAt = now - std::chrono::hours(m);
        std::vector<TranscriptTurnRow> turns {turn(id, 0, "Ann", "zeta" + filler)};
        for (int t = 1; t < 7; ++t) {
            turns.push_back(turn(id, t, "Ben", "ok"));  // rows without the word, so it stays rare
        }
        add(recent, turns);
    }
    MeetingRow old = meeting("O", "strong", "Archive");
    old.startedAt = now - std::chrono::days(300);
    add(old, {turn("O", 0, "Ben", "zeta zeta zeta zeta")});

    for (const std::int64_t limit : {1, 3, 31}) {
        SCOPED_TRACE(limit);
        const auto expected = literal("zeta", WorkspaceID::personal(), {}, limit, 1);
        ASSERT_EQ(expected.size(), std::size_t(limit));
        EXPECT_EQ(expected.front().slug, "strong");
        EXPECT_EQ(fast("zeta", WorkspaceID::personal(), {}, limit, 1), expected);
    }
}

// A word in most rows has its idf at bm25's floor, so recency and field all but decide the
// ranking and only the newest meetings are scored; each phrase's own row count bounds the rest.
// Meetings three to a start time (bm25 then decides, and twins with equal rows fall back to the
// id), the word in titles and in turns, prefixes reaching many words: every answer must still be
// the plain statements'.
TEST_P(LibrarySearch, BoundedScoringAnswersAsThePlainStatements)
{
    const char* const words[] = {"team", "budget", "backlog", "board", "bug", "review", "risk", "roadmap"};
    for (int m = 0; m < 48; ++m) {
        const int twin = m % 3 == 2 ? m - 1 : m;  // the third of each start repeats the second
        const std::string id = "B" + std::to_string(m);
        MeetingRow row = meeting(id, "bounded-" + std::to_string(m), twin % 5 == 0 ? "Team budget" : "Weekly sync");
        row.startedAt = now - std::chrono::hours(6 * (m / 3));
        std::vector<TranscriptTurnRow> turns;
        for (int t = 0; t < 4; ++t) {
            std::string text = "team";
            for (int w = 1; w < 8; ++w) {
                if ((twin + t) % (w + 1) == 0) {
                    text += std::string(" ") + words[w];
                }
            }
            turns.push_back(turn(id, t, t % 2 ? "Ann" : "Ben", text, 5.0 * (t + 1)));
        }
        add(row, turns);
    }
    const Query bounded[] = {
        {"team", {}, 1, 3},
        {"team", {}, 5, 3},
        {"team", {}, 20, 2},
        {"team", {Field::title}, 3, 3},
        {"team", {Field::transcript}, 4, 1},
        {"t", {}, 6, 3},
        {"b", {}, 6, 3},
        {"bu", {}, 4, 2},
        {"r", {}, 3, 3},
        {"team bu", {}, 5, 3},
        {"budget team", {}, 7, 3},
        {"roadmap", {}, 5, 3},
        {"risk board", {}, 20, 3},
    };
    for (const Query& q : bounded) {
        SCOPED_TRACE(std::string(q.text) + " limit " + std::to_string(q.limit));
        const auto expected = literal(q.text, WorkspaceID::personal(), q.fields, q.limit, q.snippets);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(fast(q.text, WorkspaceID::personal(), q.fields, q.limit, q.snippets), expected);
    }
    const auto bound = now - std::chrono::hours(30);
    EXPECT_EQ(fast("team", WorkspaceID::personal(), {}, 4, 1, bound), literal("team", WorkspaceID::personal(), {}, 4, 1, bound));
}

// A word in every turn is settled from the newest meetings alone; many meetings sharing the
// newest start must all be looked at, since among equal starts the score and then the id rank
// them: here the last one written holds "team" in its title and has the lowest id. Longer words
// in every turn take the full path and must agree too.
TEST_P(LibrarySearch, NewestMeetingsSettleACommonWordEvenWhenManyShareAStart)
{
    for (int m = 0; m < 40; ++m) {
        const std::string id = "T" + std::to_string(100 - m);  // written in falling id order
        const bool sameStart = m < 30;
        MeetingRow row = meeting(id, "shared-" + std::to_string(m), m == 29 ? "Team review" : "Weekly sync");
        row.startedAt = sameStart ? now - std::chrono::hours(1) : now - std::chrono::hours(24 * m);
        std::vector<TranscriptTurnRow> turns;
        for (int t = 0; t < 3; ++t) {
            turns.push_back(turn(id, t, "Ann", t == m % 3 ? "team team planning" : "team planning", 5.0 * (t + 1)));
        }
        add(row, turns);
    }
    const Query settled[] = {
        {"team", {}, 1, 2},
        {"team", {}, 5, 3},
        {"te", {}, 3, 1},
        {"t", {}, 35, 2},
        {"planning", {}, 1, 2},  // past the short prefixes' own lists
        {"plann", {}, 4, 1},
    };
    for (const Query& q : settled) {
        SCOPED_TRACE(std::string(q.text) + " limit " + std::to_string(q.limit));
        const auto expected = literal(q.text, WorkspaceID::personal(), q.fields, q.limit, q.snippets);
        ASSERT_EQ(expected.size(), std::size_t(q.limit));
        EXPECT_EQ(fast(q.text, WorkspaceID::personal(), q.fields, q.limit, q.snippets), expected);
    }
    EXPECT_EQ(fast("team", WorkspaceID::personal(), {}, 1, 1).front().slug, "shared-29");
}

// A last word longer than the index's own prefixes may begin one word, several, a word whose
// rows are all gone, or none; typed in capitals, after other words or with letters outside
// ASCII. Each must answer as the plain prefix query does.
TEST_P(LibrarySearch, LongLastWordsAnswerAsThePrefixWhateverTheyBegin)
{
    const char* const texts[] = {"planning the roadmap", "planner planners notes before planning", "roadmaps for Q3planning",
                                 "caf\xC3\xA9s and cafeteria", "plan planning"};
    const auto write = [&](bool plural) {
        for (int m = 0; m < 12; ++m) {
            const std::string id = "L" + std::to_string(m);
            MeetingRow row = meeting(id, "long-" + std::to_string(m), m % 4 == 0 ? "Planning day" : "Weekly sync");
            row.startedAt = now - std::chrono::hours(5 * m);
            std::vector<TranscriptTurnRow> turns;
            for (int t = 0; t < 3; ++t) {
                const std::string text = texts[(m + t) % 5];
                turns.push_back(turn(id, t, "Ann", plural || !text.starts_with("roadmaps") ? text : "roadmap for Q3planning",
                                     4.0 * (t + 1)));
            }
            add(row, turns);
        }
    };
    write(true);
    write(false);  // "roadmaps" stays in the index only as deleted rows
    const Query longWords[] = {
        {"plannin", {}, 20, 3},  // one word
        {"planner", {}, 20, 3},  // "planner" and "planners"
        {"planni", {}, 20, 3},  // within the index's own prefixes
        {"plann", {}, 20, 3},
        {"PLANNIN", {}, 5, 2},
        {"notes planne", {}, 20, 3},
        {"notes plannin", {}, 20, 3},
        {"planning", {}, 3, 1},
        {"roadmap", {}, 20, 3},  // "roadmaps" only in deleted rows
        {"roadm", {}, 20, 3},
        {"q3plann", {}, 20, 3},
        {"cafeter", {}, 20, 3},
        {"caf\xC3\xA9s", {}, 20, 3},
        {"plannin", {Field::title}, 20, 3},
        {"plannin", {Field::transcript}, 4, 2},
    };
    for (const Query& q : longWords) {
        SCOPED_TRACE(std::string(q.text) + " limit " + std::to_string(q.limit));
        const auto expected = literal(q.text, WorkspaceID::personal(), q.fields, q.limit, q.snippets);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(fast(q.text, WorkspaceID::personal(), q.fields, q.limit, q.snippets), expected);
    }
    EXPECT_TRUE(fast("plannz", WorkspaceID::personal()).empty());
    EXPECT_TRUE(fast("zzzzzz", WorkspaceID::personal()).empty());
}

// A meeting's excerpts are its best rows, an earlier turn first among equal scores, even when
// the best rows come last.
TEST_P(LibrarySearch, ExcerptsAreTheBestRowsEarlierTurnsFirstOnTies)
{
    std::vector<TranscriptTurnRow> turns;
    for (int i = 0; i < 5; ++i) {
        turns.push_back(turn("E", i, "Ann", "zeta and more"));
    }
    add(meeting("E", "equal", "Equal"), turns);
    for (auto& t : turns) {
        t.meetingID = "F";
    }
    turns.push_back(turn("F", 5, "Ann", "zeta zeta and"));
    add(meeting("F", "later", "Later"), turns);

    const auto indexes = [&](std::string_view slug) {
        std::vector<std::int64_t> shown;
        for (const auto& result : fast("zeta", WorkspaceID::personal(), {}, 20, 2)) {
            if (result.slug == slug) {
                for (const auto& snippet : result.snippets) {
                    shown.push_back(snippet.turnIndex.value_or(-9));
                }
            }
        }
        return shown;
    };
    EXPECT_EQ(indexes("equal"), (std::vector<std::int64_t> {0, 1}));
    EXPECT_EQ(indexes("later"), (std::vector<std::int64_t> {5, 0}));
}

TEST_P(LibrarySearch, HitsResultsAndTargets)
{
    MeetingRow titled = meeting("T", "titled", "Caf\xC3\xA9 budget review");
    titled.startedAt = now;
    add(titled, {turn("T", 0, "Ann", "nothing here")});
    MeetingRow legacy = meeting("L", "legacy", "Old notes");
    legacy.protocolMD = "Summary text\n## Full Transcript\n[00:05] Ben: the budget was agreed";
    legacy.startedAt = now;
    add(legacy);
    MeetingRow spoken = meeting("S", "spoken", "Sync");
    spoken.startedAt = now - std::chrono::hours(1);
    add(spoken, {turn("S", 0, "Budget Bot", "numbers look fine"), turn("S", 1, "Ann", "and the budget too", 12.5)});

    const auto results = fast("budget", WorkspaceID::personal());
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].slug, "titled");
    EXPECT_EQ(results[0].bestField, Field::title);
    EXPECT_TRUE(results[0].snippets.empty()) << "a title hit has no excerpt";
    EXPECT_EQ(results[0].searchTarget(), MeetingSearchTarget::titleOnly());

    const auto& legacyHit = results[1].slug == "legacy" ? results[1] : results[2];
    ASSERT_EQ(legacyHit.snippets.size(), 1u);
    EXPECT_EQ(legacyHit.snippets[0].turnIndex, -1);
    EXPECT_EQ(legacyHit.snippets[0].startSeconds, std::nullopt);
    EXPECT_EQ(legacyHit.searchTarget(), MeetingSearchTarget::transcript(-1));

    const auto& spokenHit = results[1].slug == "spoken" ? results[1] : results[2];
    EXPECT_EQ(spokenHit.totalMatches, 2);
    ASSERT_EQ(spokenHit.snippets.size(), 2u);
    for (const auto& snippet : spokenHit.snippets) {
        if (snippet.turnIndex == 0) {
            EXPECT_TRUE(snippet.matchRanges.empty()) << "matched by its speaker only";
            EXPECT_EQ(snippet.speaker, "Budget Bot");
        } else {
            EXPECT_EQ(snippet.text, "and the budget too");
            EXPECT_EQ(snippet.matchRanges, (std::vector<TextRange> {{8, 14}}));
            EXPECT_EQ(snippet.startSeconds, 12.5);
        }
    }
    EXPECT_EQ(fast("budget", WorkspaceID::personal(), {}, 0, 3), std::vector<MeetingSearchResult> {});
    EXPECT_EQ(fast("budget", WorkspaceID::personal(), {}, 5, -1), std::vector<MeetingSearchResult> {});
    EXPECT_EQ(fast("\"*", WorkspaceID::personal()), std::vector<MeetingSearchResult> {});
    EXPECT_EQ(fast("budget", WorkspaceID::personal(), {}, 20, 3, now).size(), 0u) << "bounds are strict";
}

// Scoring and reading the found meetings are separate statements; another process renaming the
// meeting in between must not give a hit on one title shown under another.
TEST_P(LibrarySearch, OneSearchReadsOneState)
{
    MeetingRow titled = meeting("T", "titled", "Caf\xC3\xA9 budget review");
    titled.startedAt = now;
    add(titled, {turn("T", 0, "Ann", "nothing here")});
    const auto other = otherDatabase();
    ASSERT_TRUE(other);
    MeetingRow renamed = titled;
    renamed.title = "Renamed notes";
    changeBefore("m.title, m.app_name", [&] {
        const auto written = other->upsert(renamed, {}, {turn("T", 0, "Ann", "nothing here")}, {}, {}, {}, std::nullopt);
        EXPECT_TRUE(written) << written.error();
    });
    const auto results = fast("budget", WorkspaceID::personal());
    stopChanging();
    ASSERT_EQ(query("SELECT title FROM meeting WHERE id = 'T'").at(0).at(0), "Renamed notes") << "the change ran";
    for (const auto& result : results) {
        EXPECT_EQ(result.title, "Caf\xC3\xA9 budget review") << "found by one title, shown with another";
    }
}

TEST_P(LibrarySearch, ACancelledSearchStopsAndTheNextOneRuns)
{
    seed();
    CancellationToken token;
    token.cancel();
    const auto stopped =
        database->searchMeetings("budget", WorkspaceID::personal(), {}, 20, 3, std::nullopt, std::nullopt, now, &token);
    ASSERT_FALSE(stopped);
    EXPECT_FALSE(fast("budget", WorkspaceID::personal()).empty());
}

TEST_P(LibrarySearch, WritesKeepOnlyTheMeetingsOwnRows)
{
    seed();
    const Table before = query("SELECT meeting_id, field, idx, content FROM meeting_search ORDER BY rowid");
    // Rebuilding every meeting again gives the same rows under the same rowids.
    for (const auto& meeting : searchcorpus::make(40)) {
        add(meeting.row, meeting.turns);
    }
    EXPECT_EQ(query("SELECT meeting_id, field, idx, content FROM meeting_search ORDER BY rowid"), before);

    ASSERT_TRUE(database->queue().write([](Connection& c) { return MeetingsDatabase::deleteSearchIndex(c, "M100"); }));
    EXPECT_EQ(query("SELECT COUNT(*) FROM meeting_search WHERE meeting_id = 'M100'"), Table({{"0"}}));
    EXPECT_EQ(query("SELECT COUNT(*) FROM search_index_block WHERE meeting_id = 'M100'"), Table({{"0"}}));
    ASSERT_TRUE(database->queue().write(
        [](Connection& c) { return MeetingsDatabase::deleteWorkspaceSearchIndex(c, WorkspaceID {"work"}); }));
    EXPECT_EQ(query("SELECT COUNT(*) FROM meeting_search WHERE meeting_id IN (SELECT id FROM meeting WHERE "
                    "workspace_id = 'work')"),
              Table({{"0"}}));
    EXPECT_NE(query("SELECT COUNT(*) FROM meeting_search"), Table({{"0"}}));
}

// Meetings are scored only while the most their best row could score reaches the kept places:
// that most must never be below a row's real score, whichever field, weight and length.
TEST_P(LibrarySearch, NoRowScoresBetterThanItsBound)
{
    seed();
    MeetingRow spoken = meeting("S", "spoken", "Budget");
    add(spoken, {turn("S", 0, "Budget Bot", "budget"), turn("S", 1, "Ann", "a long turn that ends on the budget"),
                 turn("S", 2, "Dana", "budget budget budget")});
    for (const char* word : {"budget", "plan", "ann", "dana", "caf\xC3\xA9"}) {
        SCOPED_TRACE(word);
        const auto expression = MeetingSearchMatchExpression::from(word).value();
        // One word: every matching row holds it, so the highest idf is its own.
        const Table counts = query("SELECT (SELECT COUNT(*) FROM meeting_search), COUNT(*) FROM meeting_search "
                                   "WHERE meeting_search MATCH ?",
                                   {expression.sql});
        const double all = std::stod(counts[0][0]);
        const double hits = std::stod(counts[0][1]);
        ASSERT_GT(hits, 0);
        const double idf = std::max(1e-6, std::log((all - hits + 0.5) / (hits + 0.5)));
        const Table scores = query("SELECT tallyhollow_search_frequency(meeting_search, 0.0, 0.0, 0.0, 0.0, 2.0, 1.0), "
                                   "bm25(meeting_search, 0.0, 0.0, 0.0, 0.0, 2.0, 1.0) FROM meeting_search "
                                   "WHERE meeting_search MATCH ?",
                                   {expression.sql});
        bool tight = false;
        for (const auto& row : scores) {
            const double bound = -idf * std::stod(row[0]);
            const double score = std::stod(row[1]);
            EXPECT_LE(bound, score + 1e-9 * std::abs(score)) << row[0] << " " << row[1];
            tight = tight || bound > -2.0 * idf;
        }
        EXPECT_TRUE(tight) << "for some row the bound is well inside bm25's own ceiling of -2.2 idf";
    }
}

// A search with many candidates finds their meetings and starts in what earlier searches kept;
// every change since, by this connection or another one, shows in the next search.
TEST_P(LibrarySearch, ASearchSeesEveryChangeSinceTheLastOne)
{
    seed();
    Connection other = otherConnection();
    const auto searchesMatch = [&] {
        for (const WorkspaceID& workspace : {WorkspaceID::personal(), WorkspaceID {"work"}}) {
            for (const char* text : {"budget", "r", "e"}) {
                SCOPED_TRACE(std::string(text) + " in " + workspace.rawValue);
                EXPECT_EQ(fast(text, workspace), literal(text, workspace));
            }
        }
    };
    searchesMatch();
    auto corpus = searchcorpus::make(40);
    auto& moved = corpus[5];
    moved.row.startedAt = now;
    MeetingRow added = meeting("N1", "new-one", "Budget budget review");
    added.startedAt = now;
    const struct {
        const char* change;
        std::function<void()> make;
    } changes[] = {
        {"a meeting moved to the other workspace", [&] { sql("UPDATE meeting SET workspace_id = 'work' WHERE id = 'M101'"); }},
        {"a meeting's start moved to now", [&] { add(moved.row, moved.turns); }},
        {"a meeting added", [&] { add(added, {turn("N1", 0, "Ann", "budget")}); }},
        {"a meeting moved by another connection",
         [&] { ASSERT_TRUE(other.run("UPDATE meeting SET workspace_id = 'personal' WHERE id = 'M103'")); }},
        {"a start changed by another connection",
         [&] { ASSERT_TRUE(other.run("UPDATE meeting SET started_at = (SELECT started_at FROM meeting WHERE id = 'N1') "
                                     "WHERE id = 'M110'")); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.change);
        change.make();
        searchesMatch();
    }
}

// A rewrite keeps the index rows already as wanted and replaces only the others; the rows, and
// the index over them, end as a rewrite from nothing leaves them.
TEST_P(LibrarySearch, RewritingAMeetingReplacesOnlyChangedRows)
{
    seed();
    const std::string id = "R";
    MeetingRow rewritten = meeting(id, "rewritten", "Budget review");
    rewritten.protocolMD = "## Summary\nthe budget plan";
    std::vector<TranscriptTurnRow> turns;
    for (int i = 0; i < 10; ++i) {
        turns.push_back(turn(id, i, i % 2 ? "Ann" : "Ben", "turn " + std::to_string(i) + " on the zeta budget"));
    }
    add(rewritten, turns);
    const auto blockRows = [&] {
        return query("SELECT rowid & 16777215, meeting_id, field, idx, start_seconds, speaker, content FROM meeting_search "
                     "WHERE rowid >> 24 = (SELECT block FROM search_index_block WHERE meeting_id = ?) ORDER BY rowid",
                     {id});
    };
    // The rows the rebuild changed, as the connection counts them.
    const auto rebuild = [&](bool fromNothing) {
        const auto changed = database->queue().write([&](Connection& c) -> std::expected<std::int64_t, DatabaseError> {
            if (fromNothing) {
                const auto cleared = c.run("DELETE FROM meeting_search WHERE rowid >> 24 = "
                                           "(SELECT block FROM search_index_block WHERE meeting_id = ?)",
                                           {id});
                if (!cleared) {
                    return std::unexpected(cleared.error());
                }
            }
            const auto before = c.changeStamp();
            if (!before) {
                return std::unexpected(before.error());
            }
            if (const auto done = MeetingsDatabase::rebuildSearchIndex(c, id); !done) {
                return std::unexpected(done.error());
            }
            const auto after = c.changeStamp();
            if (!after) {
                return std::unexpected(after.error());
            }
            return after->ownChanges - before->ownChanges;
        });
        EXPECT_TRUE(changed) << changed.error();
        return changed.value_or(-1);
    };
    const struct {
        const char* edit;
        const char* statements;
        bool fewRows;  // whether most rows stay
    } edits[] = {
        {"nothing", "", true},
        {"one turn's text", "UPDATE transcript_turn SET text = 'zeta budget' WHERE meeting_id = 'R' AND idx = 1", true},
        {"one turn's speaker and start",
         "UPDATE transcript_turn SET speaker = 'Zed', start_seconds = 99.5 WHERE meeting_id = 'R' AND idx = 0", true},
        {"a turn added", "INSERT INTO transcript_turn (meeting_id, idx, start_seconds, speaker, raw_text, text) "
                         "VALUES ('R', 50, 300, 'Ann', 'zeta', 'zeta')", true},
        {"the last turn removed", "DELETE FROM transcript_turn WHERE meeting_id = 'R' AND idx = 50", true},
        {"the title and the summary",
         "UPDATE meeting SET title = 'Zeta plan', protocol_md = '## Summary\nzeta budget' WHERE id = 'R'", true},
        {"the summary removed", "UPDATE meeting SET protocol_md = NULL WHERE id = 'R'", true},
        {"the first turn removed, moving the others up", "DELETE FROM transcript_turn WHERE meeting_id = 'R' AND idx = 0",
         false},
        {"every turn removed, a transcript left in the summary",
         "DELETE FROM transcript_turn WHERE meeting_id = 'R';"
         "UPDATE meeting SET protocol_md = '## Summary\nzeta\n\n## Full Transcript\n[00:01] Ann: budget zeta' WHERE id = 'R'",
         false},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.edit);
        if (*edit.statements) {
            sql(edit.statements);
        }
        const std::int64_t changed = rebuild(false);
        const Table rows = blockRows();
        const auto searched = fast("zeta", WorkspaceID::personal());
        EXPECT_EQ(searched, literal("zeta", WorkspaceID::personal()));
        sql("INSERT INTO meeting_search (meeting_search) VALUES ('integrity-check')");

        const std::int64_t whole = rebuild(true);
        EXPECT_EQ(blockRows(), rows);
        EXPECT_EQ(fast("zeta", WorkspaceID::personal()), searched);
        if (edit.fewRows) {
            EXPECT_LT(changed, whole);
        }
        EXPECT_EQ(rebuild(false), 0) << "an unchanged meeting rewrites no row";
    }
}

INSTANTIATE_TEST_SUITE_P(Storage, LibrarySearch, ::testing::Values(Storage::plaintext, Storage::encrypted), storageName);

// A file at v35 (rows in no particular order, no blocks) searches the same after v36. bm25 counts
// a row's length over all its columns; the corpus gives no two rows of a meeting the same one, so
// excerpt order does not depend on row order.
TEST(LibrarySearchMigration, AVersion35FileSearchesTheSameAfterKeying)
{
    TemporaryFolder folder;
    const auto path = folder / "meetings.sqlite";
    MeetingsDatabase::DatabaseKey key {};
    key.fill(0x42);
    const auto now = at(1'700'000'000);
    {
        auto database = MeetingsDatabase::open(path, &key).value();
        exec(*database, "INSERT INTO workspace VALUES ('work', 'Work', 'blue', 1, 0, 0)");
        for (const auto& meeting : searchcorpus::make(30, 11)) {
            ASSERT_TRUE(database->upsert(meeting.row, {}, meeting.turns, {}, {}, {}, std::nullopt));
        }
        // Back to the v35 layout: automatic rowids in an order unrelated to meetings.
        exec(*database, "CREATE TEMP TABLE copy AS SELECT meeting_id, field, idx, start_seconds, speaker, content "
                        "FROM meeting_search;"
                        "DELETE FROM meeting_search;"
                        "INSERT INTO meeting_search (meeting_id, field, idx, start_seconds, speaker, content) "
                        "SELECT * FROM temp.copy ORDER BY content;"
                        "DROP TABLE temp.copy; DROP TABLE search_index_block;"
                        "DELETE FROM schema_migrations WHERE identifier IN ('v36', 'v37', 'v38');");
    }
    std::vector<std::vector<MeetingSearchResult>> expected;
    {
        auto connection = Connection::open(path.string()).value();
        ASSERT_TRUE(MeetingsDatabase::prepareConnection(connection, MeetingsDatabase::JournalMode::writeAheadLog, &key));
        for (const Query& q : queries) {
            expected.push_back(
                literalsearch::search(connection, q.text, WorkspaceID::personal(), q.fields, q.limit, q.snippets, {}, {}, now));
        }
    }
    auto database = MeetingsDatabase::open(path, &key).value();
    EXPECT_EQ(rows(*database, "SELECT COUNT(*) FROM schema_migrations"), Table({{"38"}}));
    for (std::size_t i = 0; i < std::size(queries); ++i) {
        SCOPED_TRACE(queries[i].text);
        const Query& q = queries[i];
        EXPECT_EQ(database->searchMeetings(q.text, WorkspaceID::personal(), q.fields, q.limit, q.snippets, std::nullopt,
                                           std::nullopt, now).value(),
                  expected[i]);
    }
}

}  // namespace
