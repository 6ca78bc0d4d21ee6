#include "FileDatabaseTest.h"

#include "Meetings/Database/AssistantCursorCodec.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace meetingstest;
using PageRefusal = AssistantMeetingPageError::Kind;

const jsonenc::Timestamp now = at(2'000'000);

std::optional<PageRefusal> refusalOf(const std::expected<AssistantGlobalSearchPage, AssistantMeetingPageFailure>& result)
{
    if (result || !std::holds_alternative<AssistantMeetingPageError>(result.error())) {
        return std::nullopt;
    }
    return std::get<AssistantMeetingPageError>(result.error()).kind;
}

class AssistantSearch : public FileDatabaseTest {
protected:
    void addMeeting(const std::string& slug, std::int64_t started, std::vector<std::string> turnTexts,
                    std::string title = "Weekly sync", std::optional<std::string> summary = {})
    {
        MeetingRow row = meeting("ID-" + slug, slug, std::move(title));
        row.startedAt = at(started);
        row.protocolMD = std::move(summary);
        std::vector<TranscriptTurnRow> turns;
        for (std::size_t t = 0; t < turnTexts.size(); ++t) {
            turns.push_back(turn(row.id, std::int64_t(t), "Ann", turnTexts[t], 10.0 * double(t) + 0.5));
        }
        add(row, turns);
    }

    std::expected<AssistantGlobalSearchPage, AssistantMeetingPageFailure> search(
        std::string_view query, std::int64_t limit = 10, AssistantSearchCursors cursors = {},
        std::optional<jsonenc::Timestamp> after = {}, std::optional<jsonenc::Timestamp> before = {})
    {
        return database->assistantSearch(query, personal, after, before, limit, cursors, now);
    }
};

TEST_P(AssistantSearch, RefusalsComeBeforeAndDuringTheRead)
{
    addMeeting("a", 1'000'000, {"the budget review"});
    const auto transcriptCursor = AssistantCursorCodec::encode(AssistantSearchCursorPayload {
        AssistantCursorCodec::digest("budget"), personal.rawValue, std::nullopt, std::nullopt, "transcript", 1});
    struct Case {
        const char* name;
        std::int64_t limit;
        std::optional<jsonenc::Timestamp> after, before;
        AssistantSearchCursors cursors;
        WorkspaceID workspace;
        std::optional<PageRefusal> refusal;
    };
    const Case cases[] = {
        {"limit 0", 0, {}, {}, {}, personal, PageRefusal::invalidPagination},
        {"limit 21", 21, {}, {}, {}, personal, PageRefusal::invalidPagination},
        {"limit 20", 20, {}, {}, {}, personal, std::nullopt},
        {"equal bounds", 10, at(5), at(5), {}, personal, PageRefusal::invalidFilters},
        {"unknown workspace", 10, {}, {}, {}, WorkspaceID {"nowhere"}, PageRefusal::unknownWorkspace},
        {"transcript cursor as titles cursor", 10, {}, {}, {transcriptCursor, {}, {}}, personal, PageRefusal::invalidCursor},
        {"transcript cursor in its group", 10, {}, {}, {{}, {}, transcriptCursor}, personal, std::nullopt},
        {"garbage summaries cursor", 10, {}, {}, {{}, "not a cursor", {}}, personal, PageRefusal::invalidCursor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusalOf(database->assistantSearch("budget", c.workspace, c.after, c.before, c.limit, c.cursors, now)),
                  c.refusal);
    }
    const auto other = database->assistantSearch("budget", personal, {}, {}, 10, {{}, {}, transcriptCursor}, now);
    ASSERT_TRUE(other);
    EXPECT_EQ(refusalOf(database->assistantSearch("Budget", personal, {}, {}, 10, {{}, {}, transcriptCursor}, now)),
              PageRefusal::invalidCursor)
        << "a cursor belongs to the query exactly as sent";
}

TEST_P(AssistantSearch, TranscriptGroupPagesWithItsOwnCursor)
{
    for (int i = 0; i < 12; ++i) {
        addMeeting("m" + std::to_string(10 + i), 1'000'000 + i * 60, {"nothing here", "the budget is tight"});
    }
    addMeeting("other", 1'000'000, {"unrelated"});

    std::vector<std::int64_t> sizes;
    std::vector<std::int64_t> offsets;
    std::set<std::string> seen;
    AssistantSearchCursors cursors;
    for (int call = 0; call < 4; ++call) {
        const auto page = search("budget", 5, cursors).value();
        EXPECT_EQ(page.workspace, (AssistantWorkspaceRecord {personal, "Personal", 13})) << "every meeting counts";
        EXPECT_EQ(page.titles.returned, 0);
        sizes.push_back(page.transcripts.returned);
        for (const auto& match : page.transcripts.matches) {
            seen.insert(match.meeting.slug);
            ASSERT_EQ(match.occurrences.size(), 1u);
            EXPECT_FALSE(match.occurrencesTruncated);
            EXPECT_EQ(match.occurrences[0].speaker, "Ann");
            EXPECT_EQ(match.occurrences[0].anchor, (AssistantTranscriptAnchor {1, 10.5, 0}));
        }
        EXPECT_EQ(page.transcripts.hasMore, page.transcripts.nextCursor.has_value());
        if (!page.transcripts.nextCursor) {
            break;
        }
        offsets.push_back(AssistantCursorCodec::decodeSearch(*page.transcripts.nextCursor)->offset);
        cursors.transcripts = page.transcripts.nextCursor;
    }
    EXPECT_EQ(sizes, (std::vector<std::int64_t> {5, 5, 2}));
    EXPECT_EQ(offsets, (std::vector<std::int64_t> {5, 10}));
    EXPECT_EQ(seen.size(), 12u);

    const auto empty = search(" -- ?! ").value();
    EXPECT_EQ(empty.workspace.meetingCount, 13);
    EXPECT_FALSE(empty.transcripts.hasMore || empty.summaries.hasMore || empty.titles.hasMore);
}

TEST_P(AssistantSearch, TranscriptOccurrencesAndTheirAnchors)
{
    addMeeting("one", 1'000'000, {"budget once", "nothing"});
    addMeeting("four", 1'000'100, {"budget a", "budget b", "budget c", "budget d"});
    // An older meeting: its transcript lives only in the summary, indexed as one whole row.
    addMeeting("legacy", 1'000'200, {}, "Old notes", "Intro\n## Full Transcript\n[00:05] Ben: the budget was agreed");

    const auto page = search("budget").value();
    std::map<std::string, AssistantSearchTranscriptMatch> bySlug;
    for (const auto& match : page.transcripts.matches) {
        bySlug.emplace(match.meeting.slug, match);
    }
    EXPECT_EQ(page.transcripts.hasMore, false);
    EXPECT_FALSE(bySlug.contains("legacy")) << "no turn to read around";
    ASSERT_EQ(database->searchMeetings("budget", personal, {MeetingSearchField::transcript}, 10, 3, {}, {}, now)->size(), 3u)
        << "the library search does find it";
    ASSERT_TRUE(bySlug.contains("one") && bySlug.contains("four"));
    EXPECT_EQ(bySlug["one"].occurrences.size(), 1u);
    EXPECT_FALSE(bySlug["one"].occurrencesTruncated);
    EXPECT_EQ(bySlug["four"].occurrences.size(), 3u);
    EXPECT_TRUE(bySlug["four"].occurrencesTruncated);

    const auto anchor = bySlug["one"].occurrences[0].anchor;
    EXPECT_TRUE(database->assistantMeetingTranscript("one", anchor, 1, 1, {}, 20));
    sql("UPDATE meeting SET transcript_revision = transcript_revision + 1 WHERE slug = 'one'");
    const auto stale = database->assistantMeetingTranscript("one", anchor, 1, 1, {}, 20);
    ASSERT_FALSE(stale);
    EXPECT_EQ(std::get<AssistantTranscriptError>(stale.error()), AssistantTranscriptError::staleSearchHit);
}

TEST_P(AssistantSearch, TitleGroupCutsLongTitlesAndSkipsEmptyOnes)
{
    const std::string longTitle = "Budget " + repeated("x", 600);
    addMeeting("long", 1'000'300, {}, longTitle);
    addMeeting("blank", 1'000'200, {}, "Budget plan");
    addMeeting("plain", 1'000'100, {}, "Budget talk");
    // Emptied behind the index's back: still ranked, no occurrence to show.
    sql("UPDATE meeting SET title = '' WHERE slug = 'blank'");

    const auto page = search("budget", 2).value();
    EXPECT_TRUE(page.titles.hasMore);
    EXPECT_EQ(AssistantCursorCodec::decodeSearch(*page.titles.nextCursor)->offset, 2) << "the skipped meeting still counts";
    std::vector<std::string> slugs;
    for (const auto& match : page.titles.matches) {
        slugs.push_back(match.meeting.slug);
        EXPECT_FALSE(match.occurrencesTruncated);
    }
    EXPECT_EQ(page.titles.returned, std::int64_t(slugs.size()));
    ASSERT_EQ(page.titles.returned, 1) << "one of the first two is the emptied title";
    EXPECT_EQ(page.titles.matches[0].occurrences, (std::vector<std::string> {longTitle.substr(0, 500)}));
}

// The groups and the workspace's meeting count are separate statements; a meeting another
// process adds meanwhile is in all of them or in none.
TEST_P(AssistantSearch, OneSearchReadsOneState)
{
    addMeeting("first", 1'000'100, {}, "Budget talk");
    const auto other = otherDatabase();
    ASSERT_TRUE(other);
    changeBefore("COUNT(*) FROM meeting WHERE workspace_id", [&] {
        MeetingRow added = meeting("ID-added", "added", "Budget plan");
        added.startedAt = at(1'000'200);
        const auto written = other->upsert(added, {}, {}, {}, {}, {}, std::nullopt);
        EXPECT_TRUE(written) << written.error();
    });
    const auto page = search("budget").value();
    stopChanging();
    ASSERT_EQ(query("SELECT COUNT(*) FROM meeting").at(0).at(0), "2") << "the change ran";
    const bool addedSeen = std::ranges::any_of(page.titles.matches, [](const auto& match) { return match.meeting.slug == "added"; });
    EXPECT_EQ(page.workspace.meetingCount, addedSeen ? 2 : 1);
}

TEST_P(AssistantSearch, SummaryGroupExcerptsAndTruncation)
{
    const std::string body = "## Notes\nBudget first. Then budget again, budget, budget and budget.";
    addMeeting("five", 1'000'000, {}, "Sync", body);
    addMeeting("below", 1'000'100, {}, "Sync", "Intro only\n\n## Full Transcript\nthe budget talk");
    const auto page = search("budget").value();
    ASSERT_EQ(page.summaries.returned, 1) << "hits below the transcript heading are not the summary's";
    const auto& match = page.summaries.matches[0];
    EXPECT_EQ(match.meeting.slug, "five");
    EXPECT_EQ(match.occurrences.size(), 1u) << "every hit's excerpt is the same whole body";
    EXPECT_TRUE(match.occurrencesTruncated);
}

TEST(AssistantSummaryOccurrences, CutsAroundTheHitsOrFallsBack)
{
    const std::string ellipsis = "\u2026";
    const auto body = [](int before, std::string_view word, int after) {
        return repeated("a", before) + " " + std::string(word) + " " + repeated("b", after);
    };
    struct Case {
        const char* name;
        std::optional<std::string> markdown;
        const char* query;
        std::vector<std::string> fallback;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"hit at unit 120: whole leading context", body(119, "Budget", 5), "budget", {},
         {repeated("a", 119) + " Budget " + repeated("b", 5)}},
        {"hit at unit 121: leading ellipsis", body(120, "budget", 5), "budget", {},
         {ellipsis + repeated("a", 119) + " budget " + repeated("b", 5)}},
        {"180 units after the hit: no trailing ellipsis", body(0, "budget", 179), "budget", {},
         {"budget " + repeated("b", 179)}},
        {"181 units after the hit: trailing ellipsis", body(0, "budget", 180), "budget", {},
         {"budget " + repeated("b", 179) + ellipsis}},
        {"diacritics are not folded", "Caf\xC3\xA9 notes", "cafe", {"from the index"}, {"from the index"}},
        {"only below the transcript heading", "Intro\n\n## Full Transcript\nbudget", "budget", {"a", "b", "c"},
         {"a", "b"}},
        {"no summary, no snippets", std::nullopt, "budget", {}, {}},
        {"two excerpts at most", body(0, "x", 0) + repeated(" ", 400) + "budget one" + repeated(" c", 300)
                                     + " budget two" + repeated(" d", 300) + " budget three",
         "budget", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto excerpts = MeetingsDatabase::summaryOccurrences(c.markdown, c.query, c.fallback);
        if (std::string_view(c.name) == "two excerpts at most") {
            ASSERT_EQ(excerpts.size(), 2u);
            EXPECT_NE(excerpts[0].find("budget one"), std::string::npos);
            EXPECT_NE(excerpts[1].find("budget two"), std::string::npos);
            continue;
        }
        EXPECT_EQ(excerpts, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Storage, AssistantSearch, ::testing::Values(Storage::plaintext, Storage::encrypted), storageName);

}  // namespace
