#include "Cleanup/TranscriptStructure.h"

#include <gtest/gtest.h>

namespace {

TEST(CyrillicDigitSpacing, SpacesDigitsRightAfterCyrillicLetters)
{
    struct Case {
        const char* input;
        const char* output;
    };
    const Case cases[] = {
        {"версия2", "версия 2"},
        {"версия 2", "версия 2"},
        {"2версия", "2версия"},
        {"version2", "version2"},
        {"\xD4\x81" "7", "\xD4\x81 7"},  // Cyrillic Supplement
        {"\xD0\xB9" "5", "\xD0\xB9 5"},  // precomposed short i
        {"\xD0\xB8\xCC\x86" "5", "\xD0\xB8\xCC\x86" "5"},  // i with a combining breve: the mark clears it
        {"мм\xD9\xA3", "мм\xD9\xA3"},  // only ASCII digits
        {"в2в3", "в 2в 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(CyrillicDigitSpacing::apply(std::string_view(c.input)), c.output);
    }
}

TEST(CyrillicDigitSpacing, SpacesEveryWordAndKeepsTimes)
{
    const TimestampedSegment segment {1, 2, "площадь мм2", "S1", {WordStamp {"мм2", 1.5, 1.9, 0.7F}}, 0.8};
    const auto spaced = CyrillicDigitSpacing::apply(std::span(&segment, 1));
    ASSERT_EQ(spaced.size(), 1U);
    TimestampedSegment expected = segment;
    expected.text = "площадь мм 2";
    expected.words[0].word = "мм 2";
    EXPECT_EQ(spaced[0], expected);
}

TimestampedSegment said(std::string speaker, double start, double end, std::string text, std::optional<double> overlap = 1.0)
{
    return TimestampedSegment {start, end, std::move(text), std::move(speaker), {WordStamp {"w", start, end, {}}}, overlap};
}

TEST(TranscriptStructure, InterjectionsFollowTheTurnTheyInterrupt)
{
    const auto a = said("X", 0, 10, "A");
    const auto b = said("Y", 3, 4, "B");
    const auto c = said("X", 10, 12, "C");
    const auto d = said("Y", 12, 15, "D");
    const auto turns = TranscriptStructure::composeTurns(std::vector {a, b, c, d});
    ASSERT_EQ(turns.size(), 3U);
    EXPECT_EQ(turns[0].speaker, "X");
    EXPECT_EQ(turns[0].text, "A C");
    EXPECT_EQ(turns[0].start, 0);
    EXPECT_EQ(turns[0].end, 12);
    EXPECT_EQ(turns[0].words.size(), 2U);
    EXPECT_EQ(turns[0].speechOverlap, std::nullopt);
    EXPECT_EQ(turns[1], b);  // unmerged segments keep their own overlap
    EXPECT_EQ(turns[2], d);
}

TEST(TranscriptStructure, OtherCompositions)
{
    struct Case {
        const char* name;
        std::vector<TimestampedSegment> segments;
        std::vector<std::pair<std::string, std::string>> turns;  // speaker, text
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"one segment", {said("X", 0, 1, "a")}, {{"X", "a"}}},
        {"overlap ending later closes the turn", {said("X", 0, 5, "A"), said("Y", 4, 6, "B")}, {{"X", "A"}, {"Y", "B"}}},
        {"a long silence still merges", {said("X", 0, 1, "a"), said("X", 100, 101, "b")}, {{"X", "a b"}}},
        {"an empty text still adds the space", {said("X", 0, 1, "a"), said("X", 1, 2, "")}, {{"X", "a "}}},
        {"deferred segments never merge", {said("X", 0, 10, "A"), said("Y", 1, 2, "b"), said("Y", 3, 4, "c")},
         {{"X", "A"}, {"Y", "b"}, {"Y", "c"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto turns = TranscriptStructure::composeTurns(c.segments);
        ASSERT_EQ(turns.size(), c.turns.size());
        for (std::size_t i = 0; i < turns.size(); ++i) {
            EXPECT_EQ(turns[i].speaker, c.turns[i].first);
            EXPECT_EQ(turns[i].text, c.turns[i].second);
        }
    }
    const auto single = said("X", 0, 1, "a", 0.25);
    EXPECT_EQ(TranscriptStructure::composeTurns(std::span(&single, 1)), std::vector {single});
}

}  // namespace
