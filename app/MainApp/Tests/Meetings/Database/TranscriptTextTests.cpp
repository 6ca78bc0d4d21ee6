#include "Meetings/Database/MeetingSummaryMarkdown.h"
#include "Meetings/Database/SummaryWarning.h"
#include "Meetings/Database/TranscriptNotices.h"
#include "Meetings/Database/TranscriptTurnParser.h"

#include "MeetingsTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Turns = std::vector<ParsedTranscriptTurn>;

TEST(TranscriptTurnParser, ReadsRealLookingTranscripts)
{
    struct Case {
        const char* name;
        std::string transcript;
        Turns turns;
    };
    const Case cases[] = {
        {"speakers and stamps under an hour",
         "[00:03] Anna: Morning, everyone.\n[00:07] Ben: Hi Anna.\n[01:15] Anna: Let's start with the budget.",
         {{3, "Anna", "Morning, everyone."}, {7, "Ben", "Hi Anna."}, {75, "Anna", "Let's start with the budget."}}},
        {"an hour-long meeting switches to h:mm:ss",
         "[59:58] Anna: Almost done.\n[1:00:02] Ben: One more thing.\n[10:00:00] Anna: Bye.",
         {{3598, "Anna", "Almost done."}, {3602, "Ben", "One more thing."}, {36000, "Anna", "Bye."}}},
        {"a turn without speaker, the first colon and blank split",
         "[01:02:03] Host: Hello: again\n[12:34]   note",
         {{3723, "Host", "Hello: again"}, {754, "", "note"}}},
        {"Windows line ends, blank lines and lines of blanks give no turn",
         "\r\n[00:01] A: one\r\n  \t \r\n\r\n[00:02] B: two\r\n",
         {{1, "A", "one"}, {2, "B", "two"}}},
        {"stray lines become turns at 0 without speaker",
         "Recorded on a phone\n[00:05] A: hi\nno bracket: here\n[unterminated",
         {{0, "", "Recorded on a phone"}, {5, "A", "hi"}, {0, "", "no bracket: here"}, {0, "", "[unterminated"}}},
        {"unreadable stamps read as 0 and the rest is read as usual",
         "[ab:cd] A: letters\n[42] B: one number\n[1:2:3:4] C: four pieces\n[1.5:00] D: fraction",
         {{0, "A", "letters"}, {0, "B", "one number"}, {0, "C", "four pieces"}, {0, "D", "fraction"}}},
        {"empty pieces are skipped, signs and large minutes are allowed",
         "[::1::15] A: doubled\n[0:75] B: big seconds\n[-1:00] C: negative\n[+2:03] D: plus",
         {{75, "A", "doubled"}, {75, "B", "big seconds"}, {-60, "C", "negative"}, {123, "D", "plus"}}},
        {"only \": \" is consumed: a second blank stays with the text",
         "[00:10] A:  spaced\n[00:11] A:no blank",
         {{10, "A", " spaced"}, {11, "", "A:no blank"}}},
        {"an overflowing stamp reads as unreadable, not a crash",
         "[9223372036854775807:59] A: far\n[99999999999999999999:00] B: too long",
         {{0, "A", "far"}, {0, "B", "too long"}}},
        {"nothing parses from blanks", " \n\t\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TranscriptTurnParser::parse(c.transcript), c.turns);
    }
}

TEST(MeetingSummaryMarkdown, SplitsAtTheFirstFullTranscriptHeading)
{
    using Parts = MeetingSummaryMarkdown::Parts;
    const auto some = [](const char* text) { return std::optional<std::string>(text); };
    struct Case {
        const char* name;
        std::string markdown;
        Parts parts;
    };
    const Case cases[] = {
        {"no heading: the whole text trimmed", "\n  # Notes\n- a\n\n", {some("# Notes\n- a"), std::nullopt}},
        {"heading in the middle",
         "# Notes\n\n## Full Transcript\n[00:01] A: hi\n",
         {some("# Notes"), some("[00:01] A: hi")}},
        {"heading first: no body", "## Full Transcript\n[00:01] A: hi", {std::nullopt, some("[00:01] A: hi")}},
        {"heading last: no transcript", "# Notes\n## Full Transcript\n  \n", {some("# Notes"), std::nullopt}},
        {"blanks and tabs around the heading still count",
         "Notes\n \t## Full Transcript\u3000\nbody",
         {some("Notes"), some("body")}},
        {"CRLF reads like LF",
         "Notes\r\n## Full Transcript\r\nline one\r\nline two",
         {some("Notes"), some("line one\nline two")}},
        {"three hash marks are not the heading",
         "Notes\n### Full Transcript\nx",
         {some("Notes\n### Full Transcript\nx"), std::nullopt}},
        {"lower-case t is not the heading",
         "Notes\n## Full transcript\nx",
         {some("Notes\n## Full transcript\nx"), std::nullopt}},
        {"only the first heading splits",
         "A\n## Full Transcript\nB\n## Full Transcript\nC",
         {some("A"), some("B\n## Full Transcript\nC")}},
        {"only spaces and line breaks", " \n\n \u00A0\n", {std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MeetingSummaryMarkdown::split(c.markdown), c.parts);
    }
}

TEST(MeetingSummaryMarkdown, HasSummaryFunctionInSql)
{
    auto database = meetingstest::memoryDatabase();
    ASSERT_TRUE(database);
    struct Case {
        const char* sql;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"SELECT tallyhollow_has_summary(NULL)", 0},
        {"SELECT tallyhollow_has_summary('')", 0},
        {"SELECT tallyhollow_has_summary(' \n\t')", 0},
        {"SELECT tallyhollow_has_summary(5)", 0},
        {"SELECT tallyhollow_has_summary(2.5)", 0},
        {"SELECT tallyhollow_has_summary('## Full Transcript' || char(10) || '[00:01] A: hi')", 0},
        {"SELECT tallyhollow_has_summary('Notes')", 1},
        {"SELECT tallyhollow_has_summary('Notes' || char(13,10) || '  ## Full Transcript ' || char(13,10) || 'x')", 1},
        {"SELECT tallyhollow_has_summary(char(9) || '## Full Transcript' || char(9) || char(10) || 'x')", 0},
        {"SELECT tallyhollow_has_summary(CAST('word' AS BLOB))", 1},
        {"SELECT tallyhollow_has_summary(x'C328')", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(meetingstest::rows(*database, c.sql), meetingstest::Table({{std::to_string(c.expected)}}));
    }
}

TEST(TranscriptNotices, WarningsBecomeNoticesAndSummaryWarningsStayWithTheSummary)
{
    using Warning = TranscriptNotices::Warning;
    const std::vector<std::string> stored = {
        "Mic track diarization failed. Speaker labels reflect remote audio only",
        std::string(SummaryWarning::noLocalModel),
        "App track diarization failed. Speaker labels reflect local mic only",
        "Diarization failed. Speakers not identified",
        "Speaker diarization needs per-utterance timestamps, which the selected transcription engine doesn't "
        "produce. Speakers not labeled",
        "Something else happened",
        std::string(SummaryWarning::generationFailed),
        "Something else happened",
    };
    const std::vector<Warning> expected = {
        {"Couldn't tell the voices on your microphone apart", "Everything said on your side is shown under your name."},
        {"Couldn't tell the voices in the app audio apart", "Everything from the call is shown as one speaker."},
        {"Couldn't identify speakers.", std::nullopt},
        {"This transcription engine can't tell speakers apart.", std::nullopt},
        {"Something else happened", std::nullopt},
        {"Something else happened", std::nullopt},
    };
    EXPECT_EQ(TranscriptNotices::warnings(stored), expected);
    EXPECT_TRUE(TranscriptNotices::warnings({}).empty());
}

TEST(TranscriptNotices, UnnamedSpeakersAreSpelledOut)
{
    const std::pair<std::optional<std::int64_t>, std::string> cases[] = {
        {std::nullopt, "Speakers have no names"}, {0, "Speakers have no names"},
        {-3, "Speakers have no names"},           {1, "One speaker has no name"},
        {2, "Two speakers have no names"},        {21, "Twenty-one speakers have no names"},
    };
    for (const auto& [count, text] : cases) {
        SCOPED_TRACE(count ? std::to_string(*count) : "none");
        EXPECT_EQ(TranscriptNotices::unnamedSpeakers(count), text);
    }
}

}  // namespace
