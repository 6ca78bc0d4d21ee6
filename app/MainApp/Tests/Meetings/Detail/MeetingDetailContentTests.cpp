#include "Meetings/Detail/MeetingDetailContent.h"

#include "MeetingsTestSupport.h"

#include <gtest/gtest.h>

namespace {

TranscriptTurnRow row(std::int64_t idx, double start, std::string speaker, std::string text = "hello")
{
    return TranscriptTurnRow {"M1", idx, start, std::move(speaker), "raw " + text, text};
}

TranscriptCorrectionRow contentCorrection(std::string id, std::int64_t turnIndex)
{
    TranscriptCorrectionRow c;
    c.id = std::move(id);
    c.meetingID = "M1";
    c.turnIndex = turnIndex;
    c.originalText = "helo";
    c.replacementText = "hello";
    return c;
}

TEST(MeetingDetailContent, TimestampsBesideTurns)
{
    const std::pair<double, const char*> cases[] = {
        {0, "00:00"},       {59.9, "00:59"},     {425, "07:05"},    {3599, "59:59"},
        {3599.99, "59:59"}, {3600, "1:00:00"},   {3723, "1:02:03"}, {36'000, "10:00:00"},
    };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(MeetingDetailContent::timestamp(seconds), text);
    }
}

TEST(MeetingDetailContent, TurnsShowSpeakersOnChangeAndGetColourSlots)
{
    LoadedMeetingData data;
    data.protocolMD = "Summary";
    data.turns = {row(0, 0, "A"), row(1, 5, "A"), row(2, 9, "B"), row(3, 12, ""), row(4, 20, "A")};
    data.corrections = {contentCorrection("c1", 1), contentCorrection("c2", 1), contentCorrection("orphan", 9)};
    const auto content = MeetingDetailContent::from(data);
    ASSERT_TRUE(content);
    std::vector<bool> shows;
    for (const auto& turn : content->turns) {
        shows.push_back(turn.showsSpeaker);
    }
    EXPECT_EQ(shows, (std::vector<bool> {true, false, true, true, true}));
    EXPECT_EQ(content->speakerColorIndices, (std::map<std::string, int> {{"A", 0}, {"B", 1}}));
    EXPECT_EQ(content->turns[1].text, "hello");  // the corrected text, not the recognised one
    EXPECT_EQ(content->turns[1].corrections.size(), 2u);
    EXPECT_EQ(content->turns[1].corrections[0].id, "c1");
    for (const auto& turn : content->turns) {
        for (const auto& c : turn.corrections) {
            EXPECT_NE(c.id, "orphan");
        }
    }
}

TEST(MeetingDetailContent, WhereTheTranscriptComesFrom)
{
    const std::string legacySummary = "Points\n## Full Transcript\n[00:01] Ann: hi\n  \n\t\n[00:05] Bob: yo\n";
    const std::string transcriptMD = "[00:01] Ann: hi\n[01:05] Bob: yo\n";
    struct Case {
        const char* name;
        std::optional<std::string> protocolMD, transcriptMD;
        bool storedTurns;
        bool hasContent;
        std::size_t turns;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"turns but no Markdown at all", std::nullopt, std::nullopt, true, false, 0, {}},
        {"stored turns win", legacySummary, transcriptMD, true, true, 1, {}},
        {"legacy transcript Markdown", std::nullopt, transcriptMD, false, true, 2, {}},
        {"transcript only inside the summary", legacySummary, std::nullopt, false, true, 0,
         {"[00:01] Ann: hi", "[00:05] Bob: yo"}},
        {"summary without a transcript", std::string("Points"), std::nullopt, false, true, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedMeetingData data {c.protocolMD, c.transcriptMD, {}, {}, false};
        if (c.storedTurns) {
            data.turns = {row(0, 1, "Ann")};
        }
        const auto content = MeetingDetailContent::from(data);
        ASSERT_EQ(content.has_value(), c.hasContent);
        if (content) {
            EXPECT_EQ(content->turns.size(), c.turns);
            EXPECT_EQ(content->transcriptLines, c.lines);
        }
    }

    // Legacy turns are numbered by position, so corrections attach to them that way.
    LoadedMeetingData legacy {std::nullopt, transcriptMD, {}, {contentCorrection("c", 1)}, true};
    const auto content = MeetingDetailContent::from(legacy);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->turns[1].id, 1);
    EXPECT_EQ(content->turns[1].speaker, "Bob");
    EXPECT_EQ(content->turns[1].timestamp, "01:05");
    EXPECT_EQ(content->turns[1].corrections.size(), 1u);
    EXPECT_TRUE(content->protocolIsStale);
    EXPECT_EQ(content->protocolBody, std::nullopt);
}

TEST(MeetingDetailContent, RepeatedTitleBlockIsDropped)
{
    const std::string rest = "## Overview\nText";
    struct Case {
        const char* name;
        std::string text;
        bool dropped;
    };
    const Case cases[] = {
        {"title, date, rule", "# Sync\n\n**Date:** 2024-05-01\n\n---\n\n" + rest, true},
        {"no blank after the title", "# Sync\n**Date:** 2024-05-01\n---\n\n\n" + rest, true},
        {"date in words", "# Sync\n\n**Date:** May 1, 2024\n\n---\n\n" + rest, false},
        {"colon outside the bold", "# Sync\n\n**Date**: 2024-05-01\n\n---\n\n" + rest, false},
        {"only five lines", "# Sync\n**Date:** 2024-05-01\n---\n## Overview\nText", false},
        {"no rule", "# Sync\n\n**Date:** 2024-05-01\n\nHello\n\n" + rest, false},
        {"bare heading marker", "# Sync\n\n**Date:** 2024-05-01\n\n---\n\n## \nText", false},
        {"ends before a heading", "# Sync\n\n**Date:** 2024-05-01\n\n---\n\n\n", false},
        {"title without text", "# \n\n**Date:** 2024-05-01\n\n---\n\n" + rest, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SummaryDisplayMarkdown::withoutRepeatedHeader(c.text), c.dropped ? rest : c.text);
    }
}

TEST(MeetingDetailContent, LinkedBodyStopsAtTheLastTurn)
{
    LoadedMeetingData data;
    data.protocolMD = "# Sync\n\n**Date:** 2024-05-01\n\n---\n\n## Points\nAt [0:05] and [0:30].";
    data.turns = {row(0, 0, "A"), row(1, 10, "B")};
    const auto content = MeetingDetailContent::from(data);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->linkedProtocolBody(),
              "## Points\nAt [\\[0:05\\]](tallyhollow://transcript?t=5) and [0:30].");

    data.turns.clear();
    EXPECT_EQ(MeetingDetailContent::from(data)->linkedProtocolBody(), "## Points\nAt [0:05] and [0:30].");
}

class MeetingDetailLoading : public meetingstest::DatabaseTest {};

TEST_F(MeetingDetailLoading, ReadsRowTurnsAndCorrections)
{
    MeetingRow meeting = meetingstest::meeting("M1", "weekly");
    meeting.protocolMD = "Summary";
    meeting.transcriptMD = "[00:00] A: hello";
    meeting.protocolStale = true;
    const std::vector<TranscriptTurnRow> turns {row(0, 0, "A"), row(1, 4, "B")};
    const auto written = database->upsert(meeting, {}, turns, {contentCorrection("c1", 1)}, {}, {}, std::nullopt);
    ASSERT_TRUE(written) << written.error();

    const LoadedMeetingData data = MeetingDetailContent::loadData("weekly", *database);
    EXPECT_EQ(data.protocolMD, "Summary");
    EXPECT_EQ(data.transcriptMD, "[00:00] A: hello");
    EXPECT_TRUE(data.protocolIsStale);
    EXPECT_EQ(data.turns, turns);
    ASSERT_EQ(data.corrections.size(), 1u);
    EXPECT_EQ(data.corrections[0].turnIndex, 1);

    EXPECT_EQ(MeetingDetailContent::loadData("missing", *database), LoadedMeetingData {});
}

}  // namespace
