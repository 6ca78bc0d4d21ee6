#include "FileDatabaseTest.h"

#include "Meetings/Database/AssistantCursorCodec.h"

#include <gtest/gtest.h>

namespace {

using namespace meetingstest;
using PageRefusal = AssistantMeetingPageError::Kind;
using TranscriptError = AssistantTranscriptError;

std::vector<std::int64_t> indexes(const AssistantTranscriptPage& page)
{
    std::vector<std::int64_t> out;
    for (const auto& turn : page.turns) {
        out.push_back(turn.turnIndex);
    }
    return out;
}

class AssistantMeetingReads : public FileDatabaseTest {
protected:
    void addMeeting(std::string slug, std::int64_t started, int turns = 0, std::optional<std::string> app = {},
                    std::optional<std::string> summary = {})
    {
        MeetingRow row = meeting("ID-" + slug, slug, "Meeting " + slug);
        row.startedAt = at(started);
        row.appName = std::move(app);
        row.protocolMD = std::move(summary);
        std::vector<TranscriptTurnRow> rows;
        for (int t = 0; t < turns; ++t) {
            rows.push_back(turn(row.id, t, t % 2 ? "" : "Ann", "turn " + std::to_string(t), 10.0 * t + 1));
        }
        add(row, rows);
    }
};

TEST_P(AssistantMeetingReads, WorkspacesAndFilteredMeetingPages)
{
    for (int i = 0; i < 45; ++i) {
        addMeeting("m" + std::to_string(100 + i), 1'000'000 + (i % 40) * 60, 0, i % 3 ? "Zoom" : "Teams",
                   i % 5 == 0 ? std::optional<std::string>("## Full Transcript\nonly lines") : std::nullopt);
    }
    const auto workspaces = database->assistantWorkspaces().value();
    ASSERT_EQ(workspaces.size(), 2u);
    EXPECT_EQ(workspaces[0], (AssistantWorkspaceRecord {personal, "Personal", 45}));
    EXPECT_EQ(workspaces[1], (AssistantWorkspaceRecord {WorkspaceID {"work"}, "Work", 0}));

    const auto last = database->assistantMeetingPage(personal, 3, 20, {}).value();
    EXPECT_EQ(last.total, 45);
    EXPECT_EQ(last.meetings.size(), 5u);
    EXPECT_EQ(refusalOf(database->assistantMeetingPage(personal, 4, 20, {})),
              (AssistantMeetingPageError {PageRefusal::pageOutOfRange, 4, 3}));
    const auto first = database->assistantMeetingPage(personal, 1, 2, {}).value();
    EXPECT_EQ(first.meetings[0].slug, "m139") << "newest first, then the larger slug";
    EXPECT_EQ(first.meetings[1].slug, "m138");
    EXPECT_EQ(last.meetings[3].slug, "m140") << "same start: descending slug";
    EXPECT_EQ(last.meetings[4].slug, "m100");
    EXPECT_EQ(refusalOf(database->assistantMeetingPage(WorkspaceID {"work"}, 2, 20, {})),
              (AssistantMeetingPageError {PageRefusal::pageOutOfRange, 2, 1}));

    struct Case {
        const char* name;
        AssistantMeetingFilters filters;
        std::optional<std::int64_t> total;
        std::optional<PageRefusal> refusal;
    };
    const Case cases[] = {
        {"app name in another case", {{}, {}, "zOOm", {}}, 30, {}},
        {"blank app name", {{}, {}, "  ", {}}, {}, PageRefusal::invalidFilters},
        {"bounds equal", {at(1'000'000), at(1'000'000), {}, {}}, {}, PageRefusal::invalidFilters},
        {"strict lower bound", {at(1'000'000), {}, {}, {}}, 43, {}},
        {"transcript-only summaries count as none", {{}, {}, {}, AssistantSummaryStatus::withoutSummary}, 45, {}},
        {"current", {{}, {}, {}, AssistantSummaryStatus::current}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto page = database->assistantMeetingPage(personal, 1, 100, c.filters);
        EXPECT_EQ(refusalOf(page) ? std::optional(refusalOf(page)->kind) : std::nullopt, c.refusal);
        if (c.total) {
            ASSERT_TRUE(page);
            EXPECT_EQ(page->total, *c.total);
            EXPECT_EQ(page->workspace.meetingCount, *c.total) << "the filtered total";
        }
    }
    for (const auto& [page, size] : {std::pair {0, 20}, std::pair {1, 0}, std::pair {1, 101}}) {
        EXPECT_EQ(refusalOf(database->assistantMeetingPage(WorkspaceID {"nowhere"}, page, size, {}))->kind,
                  PageRefusal::invalidPagination);
    }
}

TEST_P(AssistantMeetingReads, TranscriptPagesWindowsAndCursors)
{
    addMeeting("long", 1'000'000, 100);
    addMeeting("short", 1'000'000, 45);
    addMeeting("empty", 1'000'000, 0);

    auto first = database->assistantMeetingTranscript("short", {}, 0, 0, {}, 20).value();
    EXPECT_EQ(indexes(first).front(), 0);
    EXPECT_EQ(first.returned, 20);
    ASSERT_TRUE(first.hasMore && first.nextCursor);
    EXPECT_EQ(AssistantCursorCodec::decodeTranscript(*first.nextCursor),
              (AssistantTranscriptCursorPayload {"short", 0, 20, std::nullopt}));
    const auto second = database->assistantMeetingTranscript("short", {}, 0, 0, first.nextCursor, 20).value();
    const auto third = database->assistantMeetingTranscript("short", {}, 0, 0, second.nextCursor, 20).value();
    EXPECT_EQ(indexes(third), (std::vector<std::int64_t> {40, 41, 42, 43, 44}));
    EXPECT_FALSE(third.hasMore || third.nextCursor);
    EXPECT_EQ(first.turns[1].speaker, std::nullopt) << "an empty label is no speaker";

    const auto window = database->assistantMeetingTranscript("long", AssistantTranscriptAnchor {10, 101.0, 0}, 3, 3, {}, 20).value();
    EXPECT_EQ(indexes(window), (std::vector<std::int64_t> {7, 8, 9, 10, 11, 12, 13}));
    EXPECT_FALSE(window.hasMore);
    const auto wide = database->assistantMeetingTranscript("long", AssistantTranscriptAnchor {10, 101.0, 0}, 20, 50, {}, 20).value();
    EXPECT_EQ(indexes(wide).front(), 0);
    EXPECT_EQ(AssistantCursorCodec::decodeTranscript(*wide.nextCursor),
              (AssistantTranscriptCursorPayload {"long", 0, 20, 61}));
    auto page = wide;
    std::int64_t lastTurn = 0;
    while (page.nextCursor) {
        page = database->assistantMeetingTranscript("long", {}, 0, 0, page.nextCursor, 20).value();
        lastTurn = indexes(page).back();
    }
    EXPECT_EQ(lastTurn, 60) << "continuing pages stay inside the window";

    struct Case {
        const char* name;
        std::string slug;
        std::optional<AssistantTranscriptAnchor> anchor;
        std::optional<std::string> cursor;
        std::int64_t before;
        std::int64_t limit;
        std::optional<TranscriptError> refusal;
    };
    const Case cases[] = {
        {"start 0.009 s away", "long", AssistantTranscriptAnchor {10, 101.009, 0}, {}, 3, 20, {}},
        {"start 0.01 s away", "long", AssistantTranscriptAnchor {10, 101.01, 0}, {}, 3, 20, TranscriptError::staleSearchHit},
        {"older revision", "long", AssistantTranscriptAnchor {10, 101.0, 1}, {}, 3, 20, TranscriptError::staleSearchHit},
        {"turn gone", "long", AssistantTranscriptAnchor {500, 1.0, 0}, {}, 3, 20, TranscriptError::staleSearchHit},
        {"negative start", "long", AssistantTranscriptAnchor {10, -1.0, 0}, {}, 3, 20, TranscriptError::invalidAnchor},
        {"before 21", "long", {}, {}, 21, 20, TranscriptError::invalidAnchor},
        {"limit 101", "long", {}, {}, 0, 101, TranscriptError::invalidAnchor},
        {"limit 0", "long", {}, {}, 0, 0, TranscriptError::invalidAnchor},
        {"anchor and cursor", "long", AssistantTranscriptAnchor {10, 101.0, 0}, first.nextCursor, 3, 20, TranscriptError::invalidAnchor},
        {"cursor of another meeting", "long", {}, first.nextCursor, 0, 20, TranscriptError::invalidCursor},
        {"no turns", "empty", {}, {}, 0, 20, TranscriptError::transcriptUnavailable},
        {"unknown", "nope", {}, {}, 0, 20, TranscriptError::unknownMeeting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusalOf(database->assistantMeetingTranscript(c.slug, c.anchor, c.before, 3, c.cursor, c.limit)),
                  c.refusal);
    }
    const auto atEnd = AssistantCursorCodec::encode(AssistantTranscriptCursorPayload {"short", 0, 45, std::nullopt});
    const auto empty = database->assistantMeetingTranscript("short", {}, 0, 0, atEnd, 20).value();
    EXPECT_TRUE(empty.turns.empty());
    EXPECT_FALSE(empty.hasMore);

    // A correction that raises the revision makes the earlier cursor stale.
    ASSERT_TRUE(database->queue().write([](Connection& c) -> std::expected<void, DatabaseError> {
        const auto done = c.run("UPDATE meeting SET transcript_revision = transcript_revision + 1 WHERE slug = 'short'");
        if (!done) {
            return std::unexpected(done.error());
        }
        return {};
    }));
    EXPECT_EQ(refusalOf(database->assistantMeetingTranscript("short", {}, 0, 0, first.nextCursor, 20)),
              TranscriptError::staleSearchHit);
}

INSTANTIATE_TEST_SUITE_P(Storage, AssistantMeetingReads, ::testing::Values(Storage::plaintext, Storage::encrypted),
                         storageName);

}  // namespace
