#include "Meetings/Detail/TranscriptViewRules.h"

#include <gtest/gtest.h>

namespace {

using Turn = MeetingDetailContent::Turn;
using TranscriptActiveTurn::PlayerState;

std::vector<Turn> threeTurns()
{
    std::vector<Turn> turns(3);
    const double starts[] = {5, 12.5, 30};
    for (std::size_t i = 0; i < turns.size(); ++i) {
        turns[i].id = std::int64_t(i) * 10 + 7;
        turns[i].startSeconds = starts[i];
    }
    return turns;
}

TEST(TranscriptActiveTurn, PlayerOnThisRecordingWinsOverTheHighlightedPosition)
{
    struct Case {
        const char* name;
        PlayerState state;
        const char* playerRecord;
        double time;
        std::optional<double> highlighted;
        std::optional<std::int64_t> active;
    };
    const Case cases[] = {
        {"before the first turn, highlight ignored", PlayerState::playing, "m1", 4.9, 13.0, std::nullopt},
        {"exactly at a start", PlayerState::playing, "m1", 12.5, std::nullopt, 17},
        {"just before a start", PlayerState::playing, "m1", 12.49, std::nullopt, 7},
        {"after the last start", PlayerState::playing, "m1", 9000, std::nullopt, 27},
        {"paused keeps its position", PlayerState::paused, "m1", 31, 6.0, 27},
        {"other recording follows the highlight", PlayerState::playing, "m2", 31, 13.0, 17},
        {"idle follows the highlight", PlayerState::idle, "m1", 31, 5.0, 7},
        {"idle without a highlight", PlayerState::idle, "m1", 31, std::nullopt, std::nullopt},
        {"highlight before the first turn", PlayerState::idle, "", 0, 1.0, std::nullopt},
    };
    const auto turns = threeTurns();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TranscriptActiveTurn::resolve(turns, {c.state, c.playerRecord, c.time}, "m1", c.highlighted),
                  c.active);
    }
    EXPECT_EQ(TranscriptActiveTurn::resolve({}, {PlayerState::playing, "m1", 3}, "m1", 3.0), std::nullopt);
}

TEST(TranscriptSpeakerColor, TenSpeakersUseThePaletteElevenGenerateHues)
{
    using enum TranscriptSpeakerColor::System;
    const TranscriptSpeakerColor::System order[] = {purple, teal, orange, pink, green, indigo, cyan, brown, mint, red};
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(TranscriptSpeakerColor::forIndex(i, 10), (TranscriptSpeakerColor {order[i], 0, 0, 0}));
    }
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        const auto color = TranscriptSpeakerColor::forIndex(i, 11);
        EXPECT_FALSE(color.system);
        EXPECT_DOUBLE_EQ(color.hue, i / 11.0);
        EXPECT_DOUBLE_EQ(color.saturation, 0.72);
        EXPECT_DOUBLE_EQ(color.brightness, 0.7);
    }
    // A label the map does not know reads as slot 0.
    EXPECT_EQ(transcriptSpeakerColorIndex({{"Ann", 3}}, "Bo"), 0);
    EXPECT_EQ(TranscriptSpeakerColor::forIndex(12, 3).system, purple);
}

TEST(TranscriptSpeakerHeader, OnlyWhereANamedSpeakerStarts)
{
    Turn turn;
    turn.showsSpeaker = true;
    EXPECT_FALSE(transcriptShowsSpeakerHeader(turn));
    turn.speaker = "Ann";
    EXPECT_TRUE(transcriptShowsSpeakerHeader(turn));
    turn.showsSpeaker = false;
    EXPECT_FALSE(transcriptShowsSpeakerHeader(turn));
}

TEST(TranscriptScrollRules, PlaybackScrollsOnlyWithTheBarHiddenAndNeverOnFirstAppearance)
{
    using TranscriptScrollRules::afterActiveTurnChange;
    EXPECT_EQ(afterActiveTurnChange(1, 2, false, false), 2);
    EXPECT_EQ(afterActiveTurnChange(1, 2, true, false), std::nullopt);
    EXPECT_EQ(afterActiveTurnChange(std::nullopt, 2, false, true), std::nullopt);
    EXPECT_EQ(afterActiveTurnChange(2, std::nullopt, false, false), std::nullopt);
    EXPECT_EQ(afterActiveTurnChange(2, 2, false, false), std::nullopt);
}

TEST(TranscriptScrollRules, FindFollowsTheCurrentMatchByLocation)
{
    using Kind = DocumentSearchLocation::Kind;
    const auto match = [](Kind kind, std::int64_t id) {
        return std::optional(DocumentSearchMatch {{kind, id, 0}, {kind, id, 0, 1}});
    };
    using namespace TranscriptScrollRules;
    EXPECT_EQ(watchedTurn(match(Kind::transcriptSpeaker, 4)), 4);
    EXPECT_EQ(watchedTurn(match(Kind::transcriptText, 5)), 5);
    EXPECT_EQ(watchedTurn(match(Kind::legacyTranscriptLine, 6)), std::nullopt);
    EXPECT_EQ(watchedTurn(match(Kind::protocolDocument, 0)), std::nullopt);
    EXPECT_EQ(watchedTurn(std::nullopt), std::nullopt);
    EXPECT_EQ(forTurnFind(5, true), 5);
    EXPECT_EQ(forTurnFind(5, false), std::nullopt);
    EXPECT_EQ(watchedLine(match(Kind::legacyTranscriptLine, 6)), 6);
    EXPECT_EQ(watchedLine(match(Kind::transcriptText, 6)), std::nullopt);
}

}  // namespace
