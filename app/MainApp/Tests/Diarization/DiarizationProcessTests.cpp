#include "Diarization/DiarizationProcess.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace DP = DiarizationProcess;

DiarizationResult turns(std::vector<DiarizationResult::Segment> segments, DP::NameMap names = {})
{
    DiarizationResult result;
    for (const auto& segment : segments) result.speakingTimes[segment.speaker] += segment.end - segment.start;
    result.segments = std::move(segments);
    result.autoNames = std::move(names);
    return result;
}

TimestampedSegment wordless(double start, double end, std::string speaker = {})
{
    return {start, end, "text", std::move(speaker), {}, std::nullopt};
}

TimestampedSegment withWords(std::vector<WordStamp> words, std::string speaker = "orig")
{
    TimestampedSegment segment{words.front().start, words.back().end, "whole text", std::move(speaker), words, 0.9};
    return segment;
}

TEST(TranscriptSplit, SplitsAtSpeakerChangesAndLongPausesOnly)
{
    const auto diarization = turns({{0.0, 0.55, "S1"}, {1.05, 2.0, "S2"}});
    // A (S1), B (no turn), C (S2): B stays with A.
    const auto pieces = DP::splitForAttribution(
        withWords({{"A", 0.0, 0.5, 0.9f}, {"B", 0.6, 1.0, std::nullopt}, {"C", 1.1, 1.5, 0.8f}}), diarization);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].start, 0.0);
    EXPECT_EQ(pieces[0].end, 1.0);
    EXPECT_EQ(pieces[0].text, "A B");
    EXPECT_EQ(pieces[0].speaker, "orig");
    EXPECT_EQ(pieces[0].speechOverlap, std::nullopt);
    EXPECT_EQ(pieces[1].words, (std::vector<WordStamp>{{"C", 1.1, 1.5, 0.8f}}));
    EXPECT_EQ(pieces[1].start, 1.1);

    struct Case {
        const char* name;
        double pause;
        std::size_t pieces;
    };
    const auto one = turns({{0.0, 10.0, "S1"}});
    for (const auto& c : {Case{"pause of 2.5 s splits", 2.5, 2}, Case{"pause of 2.0 s does not", 2.0, 1}}) {
        SCOPED_TRACE(c.name);
        const auto segment = withWords({{"a", 1.0, 1.5, {}}, {"b", 1.5 + c.pause, 2.0 + c.pause, {}}});
        EXPECT_EQ(DP::splitForAttribution(segment, one).size(), c.pieces);
    }
    const auto single = withWords({{"only", 0.0, 5.0, {}}});
    EXPECT_EQ(DP::splitForAttribution(single, turns({{0.0, 1.0, "S1"}, {1.0, 5.0, "S2"}})),
              std::vector<TimestampedSegment>{single});
}

TEST(TranscriptAttribution, OverlapThenNearestTurnWithinTwoSeconds)
{
    struct Case {
        const char* name;
        TimestampedSegment piece;
        DiarizationResult diarization;
        std::string speaker;
    };
    const Case cases[] = {
        {"equal overlaps: the earlier turn", wordless(1.0, 3.0), turns({{0.0, 2.0, "S2"}, {2.0, 5.0, "S1"}}), "S2"},
        {"wordless 4 s piece, 1.5 s overlap", wordless(0.0, 4.0), turns({{2.5, 6.0, "S1"}}), "UNKNOWN"},
        {"wordless 4 s piece, 2.0 s overlap", wordless(0.0, 4.0), turns({{2.0, 6.0, "S1"}}), "S1"},
        {"1.5 s after the nearest turn", wordless(6.5, 7.0), turns({{0.0, 5.0, "S1"}}), "S1"},
        {"2.0 s after the nearest turn", wordless(7.0, 8.0), turns({{0.0, 5.0, "S1"}}), "S1"},
        {"2.5 s from every turn", wordless(7.5, 8.0), turns({{0.0, 5.0, "S1"}, {10.5, 12.0, "S2"}}), "UNKNOWN"},
        {"ends where a turn starts", wordless(3.0, 5.0), turns({{5.0, 6.0, "S2"}}), "S2"},
        {"no turns at all", wordless(0.0, 1.0), turns({}), "UNKNOWN"},
        {"a name replaces the key", wordless(0.0, 1.0), turns({{0.0, 1.0, "S1"}}, {{"S1", "Ana"}}), "Ana"},
        {"an empty name is unknown", wordless(0.0, 1.0), turns({{0.0, 1.0, "S1"}}, {{"S1", ""}}), "UNKNOWN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto labelled = DP::assignSpeakers({c.piece}, c.diarization);
        ASSERT_EQ(labelled.size(), 1u);
        EXPECT_EQ(labelled[0].speaker, c.speaker);
    }
}

TEST(TranscriptLabelling, DualTrackNamesOnTheMicrophone)
{
    const std::vector<TimestampedSegment> cached{wordless(0.0, 1.0, "Remote"), wordless(0.5, 1.5, "Me"),
                                                 wordless(2.0, 3.0, "Someone"), wordless(0.0, 0.5, "Me")};
    const auto app = turns({{0.0, 1.0, "S1"}});
    const auto mic = turns({{0.0, 2.0, "S1"}, {2.0, 3.0, "S2"}});
    struct Case {
        const char* name;
        DP::NameMap names;
        std::string micSpeaker;
    };
    const Case cases[] = {
        {"a proper name", {{"M_S1", "Ana"}}, "Ana"},
        {"a pseudonym", {{"M_S1", "Speaker 2"}}, "Me"},
        {"its bare key", {{"M_S1", "S1"}}, "Me"},
        {"two proper names", {{"M_S1", "Ana"}, {"M_S2", "Bea"}}, "Me"},
        {"no microphone names", {{"R_S1", "Carl"}}, "Me"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto labelled = DP::labelSegments(DP::DualTrack{cached, "Me", app, mic, false}, c.names);
        ASSERT_EQ(labelled.size(), 3u) << "the segment of another speaker is left out";
        EXPECT_EQ(labelled[0].speaker, c.names.contains("R_S1") ? "Carl" : "S1");  // remote first on equal starts
        EXPECT_EQ(labelled[0].start, 0.0);
        EXPECT_EQ(labelled[1].start, 0.0);
        EXPECT_EQ(labelled[1].speaker, c.micSpeaker);
        EXPECT_EQ(labelled[2].speaker, c.micSpeaker);
    }
    DiarizationResult nfc;
    nfc.autoNames = {{"\xC3\xA9", "e\xCC\x81"}};  // é precomposed, named é decomposed
    EXPECT_EQ(DP::micOwnerName(nfc), std::nullopt) << "a name equal to its key in NFC is no name";
    const auto diarized = DP::labelSegments(DP::DualTrack{cached, "Me", app, mic, true}, {{"M_S1", "Ana"}});
    EXPECT_EQ(diarized[1].speaker, "Ana");
}

TEST(TranscriptLabelling, OneSidedLayoutsTakeUnprefixedNamesAsAWhole)
{
    const std::vector<TimestampedSegment> cached{wordless(0.0, 1.0, "Remote"), wordless(0.0, 1.0, "Me")};
    const auto app = turns({{0.0, 1.0, "S1"}});
    const auto appOnly = DP::labelSegments(DP::DualTrackAppOnly{cached, "Me", app}, {{"S1", "Ana"}});
    ASSERT_EQ(appOnly.size(), 2u);
    EXPECT_EQ(appOnly[0].speaker, "Ana");
    EXPECT_EQ(appOnly[1].speaker, "Me");
    const auto micOnly = DP::labelSegments(DP::DualTrackMicOnly{cached, "Me", app}, {{"M_S1", "Bea"}});
    EXPECT_EQ(micOnly[0].speaker, "Bea") << "microphone first on equal starts";
    EXPECT_EQ(micOnly[1].speaker, "Remote");
    // Unprefixed names in the fully diarized layout name nobody.
    const auto dual = DP::labelSegments(DP::DualTrack{cached, "Me", app, app, true}, {{"S1", "Ana"}});
    EXPECT_EQ(dual[0].speaker, "S1");
    const auto single = DP::labelSegments(DP::SingleTrack{{wordless(0.0, 1.0)}, app}, {{"S1", "Carl"}});
    EXPECT_EQ(single[0].speaker, "Carl");
}

TEST(DualTrackMerge, MicrophoneShiftedAndRemoteFirstOnEqualStarts)
{
    const std::vector<TimestampedSegment> app{wordless(3.0, 4.0, "x")};
    const std::vector<TimestampedSegment> mic{withWords({{"a", 1.0, 1.5, {}}, {"b", 1.5, 2.0, {}}}), wordless(2.75, 3.5)};
    const auto merged = DP::mergeDualSourceSegments(app, mic, 0.25, "Me");
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].start, 1.25);
    EXPECT_EQ(merged[0].end, 2.25);
    EXPECT_EQ(merged[0].words[0].start, 1.25);
    EXPECT_EQ(merged[0].words[0].end, 1.75);
    EXPECT_EQ(merged[0].words[1].end, 2.25);
    EXPECT_EQ(merged[0].speaker, "Me");
    EXPECT_EQ(merged[1].speaker, "Remote") << "3.0 remote before 3.0 microphone";
    EXPECT_EQ(merged[2].speaker, "Me");
    EXPECT_EQ(merged[2].start, 3.0);

    DiarizationResult appResult = turns({{3.0, 4.0, "S1"}});
    DiarizationResult micResult = turns({{3.0, 8.0, "S1"}});
    micResult.embeddings = std::map<std::string, std::vector<float>>{{"S1", {1.0f}}};
    micResult.chunkEmbeddings = {{"S1", TranscriptSourceTrack::single, 3.0, 8.0, {1.0f}}};
    const auto combined = DP::mergeDualTrackDiarization(appResult, micResult);
    EXPECT_EQ(combined.segments[0].speaker, "R_S1");
    EXPECT_EQ(combined.segments[1].speaker, "M_S1");
    EXPECT_EQ(combined.speakingTimes, (std::map<std::string, double>{{"M_S1", 5.0}, {"R_S1", 1.0}}));
    ASSERT_TRUE(combined.embeddings);
    EXPECT_EQ(combined.embeddings->size(), 1u);
    EXPECT_TRUE(combined.embeddings->contains("M_S1"));
    EXPECT_EQ(combined.chunkEmbeddings[0].sourceTrack, TranscriptSourceTrack::mic);
    EXPECT_FALSE(DP::mergeDualTrackDiarization(appResult, appResult).embeddings);
    EXPECT_EQ(DP::mergeDualTrackDiarization(turns({{0.0, 1.0, "R_S1"}}), {}).segments[0].speaker, "R_R_S1");
}

TEST(DualTrackMerge, ShiftKeepsTheCountOnlyWhenNothingMoves)
{
    DiarizationResult result = turns({{1.0, 2.0, "S1"}});
    result.chunkEmbeddings = {{"S1", TranscriptSourceTrack::single, 1.0, 2.0, {}}};
    result.requestedSpeakerCount = SpeakerCountConstraint::exactTotal(3);
    EXPECT_EQ(DP::shiftSegments(result, 0.0), result);
    const auto shifted = DP::shiftSegments(result, 0.5);
    EXPECT_EQ(shifted.requestedSpeakerCount, SpeakerCountConstraint::automatic());
    EXPECT_EQ(shifted.segments[0].start, 1.5);
    EXPECT_EQ(shifted.chunkEmbeddings[0].end, 2.5);
    EXPECT_EQ(shifted.speakingTimes, result.speakingTimes);
}

TEST(SingleSpeakerCollapse, DominantSpeakerAndTimeWeightedEmbedding)
{
    DiarizationResult tie = turns({{0.0, 3.0, "B"}, {3.0, 6.0, "A"}}, {{"B", "Bea"}});
    const auto collapsedTie = DP::collapseToSingleSpeaker(tie);
    EXPECT_EQ(collapsedTie.segments[0].speaker, "A");
    EXPECT_EQ(collapsedTie.speakingTimes, (std::map<std::string, double>{{"A", 6.0}}));
    EXPECT_TRUE(collapsedTie.autoNames.empty()) << "only the dominant key's name survives";
    EXPECT_FALSE(collapsedTie.embeddings);

    DiarizationResult weighted = turns({{0.0, 1.4, "A"}, {2.0, 12.0, "B"}});
    weighted.embeddings = std::map<std::string, std::vector<float>>{{"A", {11.0f, 0.0f}}, {"B", {0.0f, 11.0f}}};
    weighted.chunkEmbeddings = {{"A", TranscriptSourceTrack::single, 0.0, 1.4, {}}};
    const auto collapsed = DP::collapseToSingleSpeaker(weighted);
    ASSERT_TRUE(collapsed.embeddings);
    const auto& blended = collapsed.embeddings->at("B");
    EXPECT_NEAR(blended[0], 1.0f, 1e-5f);  // 1/11 of A
    EXPECT_NEAR(blended[1], 10.0f, 1e-5f);  // 10/11 of B
    EXPECT_EQ(collapsed.chunkEmbeddings[0].speaker, "B");

    struct Case {
        const char* name;
        double secondsA, secondsB;
        std::size_t length;
    };
    for (const auto& c : {Case{"heavier B of 128 replaces A of 256", 4.0, 6.0, 128}, Case{"heavier A stays", 6.0, 4.0, 256}}) {
        SCOPED_TRACE(c.name);
        DiarizationResult mixed = turns({{0.0, c.secondsA, "A"}, {10.0, 10.0 + c.secondsB, "B"}});
        mixed.embeddings = std::map<std::string, std::vector<float>>{{"A", std::vector<float>(256, 1.0f)},
                                                                     {"B", std::vector<float>(128, 2.0f)}};
        const auto out = DP::collapseToSingleSpeaker(mixed);
        EXPECT_EQ(out.embeddings->begin()->second.size(), c.length);
    }

    DiarizationResult lone = turns({{0.0, 1.0, "A"}});
    lone.segments.push_back({1.0, 2.0, "Z"});
    EXPECT_EQ(DP::collapseToSingleSpeaker(lone), lone) << "one speaking-time entry: unchanged";
    DiarizationResult emptyMap = tie;
    emptyMap.embeddings.emplace();
    const auto out = DP::collapseToSingleSpeaker(emptyMap);
    ASSERT_TRUE(out.embeddings);
    EXPECT_TRUE(out.embeddings->empty());
}

}  // namespace
