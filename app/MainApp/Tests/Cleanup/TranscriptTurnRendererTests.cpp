#include "Cleanup/TranscriptTurnRenderer.h"

#include "Meetings/Database/TranscriptTurnParser.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(TranscriptTurnRenderer, StampsTruncateAndSwitchFormAtOneHour)
{
    struct Case {
        double start;
        const char* speaker;
        const char* line;
    };
    const Case cases[] = {
        {0, "Me", "[00:00] Me: hello"},
        {59.999, "Me", "[00:59] Me: hello"},
        {65.9, "Me", "[01:05] Me: hello"},
        {3599.99, "Me", "[59:59] Me: hello"},
        {3600.0, "Me", "[1:00:00] Me: hello"},
        {7325, "", "[2:02:05] hello"},
        {36000, "Me", "[10:00:00] Me: hello"},
        {-5, "Me", "[00:00] Me: hello"},
        {std::numeric_limits<double>::quiet_NaN(), "", "[00:00] hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(TranscriptTurnRenderer::render(c.start, c.speaker, "hello"), c.line);
    }
}

TEST(TranscriptTurnRenderer, StoredTurnsRenderInIndexOrderWithTheirVisibleText)
{
    const std::vector<TranscriptTurnRow> turns = {
        {"M", 2, 130, "Ben", "raw b", "Sure."},
        {"M", 0, 3, "Anna", "raw a", "Hi: all"},
        {"M", 1, 65, "", "raw c", "(laughter)"},
    };
    const std::string text = TranscriptTurnRenderer::render(turns);
    EXPECT_EQ(text, "[00:03] Anna: Hi: all\n[01:05] (laughter)\n[02:10] Ben: Sure.");
    EXPECT_EQ(TranscriptTurnRenderer::render(std::span<const TranscriptTurnRow> {}), "");

    // The parser reads the lines back; only the speakerless line with ": " would be split.
    const auto parsed = TranscriptTurnParser::parse(text);
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[0], (ParsedTranscriptTurn {3, "Anna", "Hi: all"}));
    EXPECT_EQ(parsed[1], (ParsedTranscriptTurn {65, "", "(laughter)"}));
    const auto split = TranscriptTurnParser::parse(TranscriptTurnRenderer::render(5, "", "Note: later"));
    EXPECT_EQ(split, (std::vector<ParsedTranscriptTurn> {{5, "Note", "later"}}));
}

TEST(TranscriptTurnRenderer, EqualIndexesKeepTheirOrderAndGivenOrderIsNotSorted)
{
    const std::vector<TranscriptTurnRow> turns = {{"M", 1, 0, "", "", "first"}, {"M", 1, 0, "", "", "second"}};
    EXPECT_EQ(TranscriptTurnRenderer::render(turns), "[00:00] first\n[00:00] second");

    struct ProcessedTurn {
        double startSeconds;
        std::string speaker;
        std::string text;
    };
    const std::vector<ProcessedTurn> processed = {{70, "B", "later"}, {3, "A", "earlier"}};
    EXPECT_EQ(TranscriptTurnRenderer::renderInOrder(std::span<const ProcessedTurn>(processed)),
              "[01:10] B: later\n[00:03] A: earlier");
}

}  // namespace
