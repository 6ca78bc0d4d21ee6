#include "Meetings/SpeakerRepair/SpeakerRepairRules.h"

#include "Capture/CaptureEvidence.h"

#include <gtest/gtest.h>

#include <QUuid>

using namespace SpeakerRepairRules;

namespace {

DiarizationSegmentRow stored(TranscriptSourceTrack track, double start, double end, std::string speaker)
{
    return {"M1", 0, track, start, end, std::move(speaker)};
}

SpeakerReviewRecord record(std::string label, TranscriptSourceTrack track, std::string name = "")
{
    return {std::move(label), track, std::move(name), std::nullopt, {}, 0};
}

TranscriptTurnRow turnAt(double start, std::string speaker, std::string text = "words")
{
    return {"M1", 0, start, std::move(speaker), text, text};
}

std::optional<std::string> evidence(std::set<CaptureEvidence::Source> retained,
                                    std::optional<std::set<CaptureEvidence::Source>> mix = std::nullopt)
{
    CaptureEvidence value;
    value.expected = {CaptureEvidence::Source::app, CaptureEvidence::Source::mic};
    value.retained = std::move(retained);
    value.mixSources = std::move(mix);
    return CaptureEvidenceCodec::encode(value);
}

std::vector<std::string> keys(const DiarizationResult& result)
{
    std::vector<std::string> out;
    for (const auto& [key, seconds] : result.speakingTimes) {
        out.push_back(key);
    }
    return out;
}

}  // namespace

TEST(SpeakerRepairDraft, StoredSegmentsRebuildTheRunWithTrackPrefixes)
{
    using T = TranscriptSourceTrack;
    struct Case {
        const char* name;
        std::vector<DiarizationSegmentRow> rows;
        std::vector<SpeakerReviewRecord> review;
        std::vector<std::string> combinedKeys;
        bool app, mic;
    };
    const Case cases[] = {
        {"both tracks, stored bare", {stored(T::app, 0, 2, "0"), stored(T::mic, 1, 3, "1")}, {}, {"M_1", "R_0"}, true, true},
        {"both tracks, stored prefixed", {stored(T::app, 0, 2, "R_0"), stored(T::mic, 1, 3, "M_1")}, {}, {"M_1", "R_0"}, true, true},
        {"app only, no bare record", {stored(T::app, 0, 2, "3")}, {}, {"R_3"}, true, false},
        {"app only, bare app record", {stored(T::app, 0, 2, "3")}, {record("3", T::app)}, {"3"}, true, false},
        {"app only, bare record of the mic", {stored(T::app, 0, 2, "3")}, {record("3", T::mic)}, {"R_3"}, true, false},
        {"mic only, bare mic record", {stored(T::mic, 0, 2, "A")}, {record("A", T::mic)}, {"A"}, false, true},
        {"single keeps stored prefixes", {stored(T::single, 0, 2, "R_9"), stored(T::single, 2, 4, "S1")}, {}, {"R_9", "S1"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = persistedRun(c.rows, c.review);
        ASSERT_TRUE(run && run->combined);
        EXPECT_EQ(keys(*run->combined), c.combinedKeys);
        EXPECT_EQ(bool(run->app), c.app);
        EXPECT_EQ(bool(run->mic), c.mic);
        EXPECT_TRUE(run->combined->embeddings.value_or(std::map<std::string, std::vector<float>> {{"x", {}}}).empty());
    }
    EXPECT_FALSE(persistedRun({}, {}));
}

TEST(SpeakerRepairDraft, NegativeSegmentsSpeakNoTime)
{
    const auto result = rebuiltResult({{5, 4, "A"}, {0, 2, "A"}});
    EXPECT_EQ(result.speakingTimes.at("A"), 2);
}

TEST(SpeakerRepairDraft, CurrentNamesVoteByTheTurnAtEachMidpoint)
{
    struct Case {
        const char* name;
        std::vector<DiarizationResult::Segment> segments;
        std::vector<TranscriptTurnRow> turns;
        std::map<std::string, std::string> expected;
    };
    const Case cases[] = {
        {"longest total wins", {{0, 4, "S1"}, {10, 11, "S1"}}, {turnAt(0, "Ann"), turnAt(9, "Bob")}, {{"S1", "Ann"}}},
        {"midpoint before the first turn casts no vote", {{0, 2, "S1"}}, {turnAt(5, "Ann")}, {{"S1", "S1"}}},
        {"latest turn blank: no vote, earlier turns not tried",
         {{4, 6, "S1"}}, {turnAt(0, "Ann"), turnAt(3, "")}, {{"S1", "S1"}}},
        {"a tie goes to the first name in code-point order",
         {{0, 2, "S1"}, {10, 12, "S1"}}, {turnAt(0, "Zoe"), turnAt(9, "Ada")}, {{"S1", "Ada"}}},
        {"upper case sorts before lower case in a tie",
         {{0, 2, "S1"}, {10, 12, "S1"}}, {turnAt(0, "ada"), turnAt(9, "Zoe")}, {{"S1", "Zoe"}}},
        {"reversed segment adds nothing", {{6, 2, "S1"}, {10, 11, "S1"}}, {turnAt(0, "Ann"), turnAt(9, "Bob")}, {{"S1", "Bob"}}},
        {"unsorted turns are sorted by start", {{10, 12, "S1"}}, {turnAt(9, "Bob"), turnAt(0, "Ann")}, {{"S1", "Bob"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(currentNames(c.segments, c.turns), c.expected);
    }
}

TEST(SpeakerRepairDraft, ReviewRecordsNameTheKeysAsStoredEvenWhenEmpty)
{
    const auto result = rebuiltResult({{0, 1, "A"}, {1, 2, "B"}, {2, 3, "C"}});
    const auto review = reviewByLabel({record("A", TranscriptSourceTrack::single, "Ann"),
                                       record("B", TranscriptSourceTrack::single, ""),
                                       record("A", TranscriptSourceTrack::single, "Second")});
    EXPECT_EQ(confirmedNames(result, review, {turnAt(0, "Turn name")}),
              (std::map<std::string, std::string> {{"A", "Ann"}, {"B", ""}, {"C", "C"}}));
}

TEST(SpeakerRepairDraft, SingleSourceTrackFromEvidenceThenSegments)
{
    const auto segments = [](std::vector<TranscriptSourceTrack> tracks) {
        std::vector<TranscriptSourceSegmentRow> rows;
        for (auto track : tracks) {
            rows.push_back({"M1", 0, 0, 1, "x", track});
        }
        return rows;
    };
    using T = TranscriptSourceTrack;
    using S = CaptureEvidence::Source;
    struct Case {
        const char* name;
        std::optional<std::string> evidence;
        std::vector<TranscriptSourceTrack> tracks;
        std::optional<TranscriptSourceTrack> expected;
    };
    const Case cases[] = {
        {"no evidence, app segments", std::nullopt, {T::app, T::app}, T::app},
        {"no evidence, single segments", std::nullopt, {T::single}, std::nullopt},
        {"no evidence, both tracks", std::nullopt, {T::app, T::mic}, std::nullopt},
        {"unreadable evidence falls back", "{nope", {T::mic}, T::mic},
        {"microphone alone wins over the segments", evidence({S::mic}), {T::app}, T::mic},
        {"app kept, app mixed", evidence({S::app}, std::set {S::app}), {T::single}, T::app},
        {"two sources fall back", evidence({S::mic}, std::set {S::app}), {T::app}, T::app},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(singleSourceTrack(c.evidence, segments(c.tracks)), c.expected);
    }
}

TEST(SpeakerRepairDraft, MicOnlyWhenTheCaptureKeptTheMicrophoneAlone)
{
    using S = CaptureEvidence::Source;
    EXPECT_FALSE(micOnly(std::nullopt));
    EXPECT_FALSE(micOnly("{broken"));
    EXPECT_TRUE(micOnly(evidence({S::mic})));
    EXPECT_FALSE(micOnly(evidence({S::mic}, std::set {S::app})));
    EXPECT_TRUE(micOnly(evidence({}, std::set {S::mic})));
}

TEST(SpeakerRepairDraft, WithoutStoredSegmentsTheTurnsGiveTheSpeakers)
{
    RepairSnapshot snapshot;
    snapshot.meeting.id = "M1";
    snapshot.meeting.slug = "m1";
    snapshot.turns = {turnAt(0, "Ann"), turnAt(1, ""), turnAt(2, "Ann"), turnAt(3, "Bob")};
    const auto draft = existingDraft(snapshot, "/nonexistent-store", std::nullopt);
    EXPECT_FALSE(draft.run);
    EXPECT_EQ(draft.namingData.mapping, (std::map<std::string, std::string> {{"Ann", "Ann"}, {"Bob", "Bob"}}));
    EXPECT_EQ(draft.namingData.speakingTimes, (std::map<std::string, double> {{"Ann", 2}, {"Bob", 1}}));
    EXPECT_TRUE(draft.namingData.segments.empty());
    EXPECT_FALSE(draft.namingData.isDualSource);
    EXPECT_TRUE(draft.manualOnly);
    EXPECT_EQ(draft.namingData.analysisState,
              SpeakerAnalysisState::failed("The original recording is unavailable. You can still rename existing speakers."));
}

TEST(SpeakerRepairDraft, AMovedRecordingIsManualOnlyButNotFailed)
{
    RepairSnapshot snapshot;
    snapshot.meeting.slug = "m1";
    ArtifactRow moved;
    moved.kind = ArtifactKind::mix;
    moved.relPath = "m1/mix.wav";
    moved.destinationID = "bucket";
    snapshot.artifacts = {moved};
    const auto draft = existingDraft(snapshot, "/nonexistent-store", std::nullopt);
    EXPECT_TRUE(draft.manualOnly);
    EXPECT_EQ(draft.namingData.analysisState, SpeakerAnalysisState::idle());
    EXPECT_EQ(draft.namingData.audioPath, std::filesystem::path("/nonexistent-store/m1/mix.wav"));
    EXPECT_EQ(draft.namingData.storedAudio.size(), 1U);
}

TEST(SpeakerRepairTurns, SourceEvidenceAllowsFifteenHundredthsOfASecond)
{
    using T = TranscriptSourceTrack;
    const auto segment = [](double start, double end, std::string text, T track) {
        return TranscriptSourceSegmentRow {"M1", 0, start, end, std::move(text), track};
    };
    const auto turn = turnAt(10, "Ann", "Hello there");
    struct Case {
        const char* name;
        TranscriptTurnRow turn;
        std::vector<TranscriptSourceSegmentRow> segments;
        std::optional<SourceEvidence> expected;
    };
    const Case cases[] = {
        {"starts 0.15 s later", turn, {segment(10.15, 12, "hello there", T::app)}, SourceEvidence {T::app, 12}},
        {"starts later still", turn, {segment(10.16, 12, "hello there", T::app)}, std::nullopt},
        {"ends at the turn start", turn, {segment(8, 10, "hello there", T::app)}, std::nullopt},
        {"text contained either way", turn, {segment(9, 11, "well hello there friend", T::mic), segment(9.5, 13, "hello", T::mic)},
         SourceEvidence {T::mic, 13}},
        {"both tracks", turn, {segment(9, 11, "hello there", T::app), segment(9, 11, "hello there", T::mic)}, std::nullopt},
        {"blank turn", turnAt(10, "Ann", "   "), {segment(9, 11, " ", T::app)}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sourceEvidence(c.turn, c.segments), c.expected);
    }
}

namespace {

MeetingSpeakerRepairDraft relabelDraft()
{
    MeetingSpeakerRepairDraft draft;
    draft.meeting.id = "M1";
    draft.meeting.durationSeconds = 30;
    draft.existingTurns = {turnAt(0, "Ann", "first"), turnAt(10, "Bob", "second"), turnAt(20, "Ann", "third")};
    draft.run = DiarizationRun {nullptr, nullptr,
                                std::make_shared<const DiarizationResult>(rebuiltResult(
                                    {{0, 9, "S1"}, {10, 15, "S2"}, {15, 20, "S3"}, {20, 30, "S1"}}))};
    draft.namingData.mapping = {{"S1", "Ann"}, {"S2", "Bob"}, {"S3", "Bob"}};
    return draft;
}

}  // namespace

TEST(SpeakerRepairTurns, ProposedTurnsByMode)
{
    auto draft = relabelDraft();
    // Rename only.
    auto renameOnly = draft;
    renameOnly.run.reset();
    const auto renamed = proposedTurns(renameOnly, {{"Ann", "Anna"}}, "Me", false);
    EXPECT_EQ(renamed[0].speaker, "Anna");
    EXPECT_EQ(renamed[1].speaker, "Bob");

    // The same mapping: the turns come back as stored, corrected wording included.
    draft.existingTurns[1].text = "corrected";
    EXPECT_EQ(proposedTurns(draft, draft.namingData.mapping, "Me", false), draft.existingTurns);

    // Relabel: S2 and S3 overlap Bob's turn equally; the first in order names it.
    const auto relabelled = proposedTurns(draft, {{"S1", "Ann"}, {"S2", "Cy"}, {"S3", "Dee"}}, "Me", false);
    ASSERT_EQ(relabelled.size(), 3U);
    EXPECT_EQ(relabelled[1].speaker, "Cy");
    EXPECT_EQ(relabelled[1].text, "corrected");
    EXPECT_EQ(relabelled[0].speaker, "Ann");

    // Recompose with no result at all gives the stored turns.
    auto empty = draft;
    empty.run = DiarizationRun {};
    empty.preparedAudio = PreparedSpeakerRepairAudio {"/tmp/x", "/tmp/x/mix_16k.wav"};
    EXPECT_EQ(proposedTurns(empty, {{"S1", "Z"}}, "Me", false), draft.existingTurns);
}

TEST(SpeakerRepairTurns, RecomposedTurnsAreNumberedFromZeroWithRawEqualToText)
{
    auto draft = relabelDraft();
    draft.preparedAudio = PreparedSpeakerRepairAudio {"/tmp/x", "/tmp/x/mix_16k.wav"};
    draft.sourceSegments = {{"M1", 0, 0, 4, "one", TranscriptSourceTrack::single},
                            {"M1", 1, 4, 8, "two", TranscriptSourceTrack::single},
                            {"M1", 2, 11, 14, "three", TranscriptSourceTrack::single}};
    const auto turns = proposedTurns(draft, {{"S1", "Ann"}, {"S2", "Bob"}}, "Me", false);
    ASSERT_EQ(turns.size(), 2U);
    EXPECT_EQ(turns[0].idx, 0);
    EXPECT_EQ(turns[1].idx, 1);
    EXPECT_EQ(turns[0].speaker, "Ann");
    EXPECT_EQ(turns[0].text, "one two");
    EXPECT_EQ(turns[1].rawText, turns[1].text);
}

TEST(SpeakerRepairTurns, KeepingTheWordingTakesTheNearestSpeakerEarlierOnATie)
{
    const std::vector existing {turnAt(5, "x", "kept"), turnAt(30, "y")};
    const std::vector proposed {turnAt(0, "Ann"), turnAt(10, "Bob"), turnAt(29, "Cy")};
    const auto kept = keepExistingWording(existing, proposed);
    EXPECT_EQ(kept[0].speaker, "Ann");
    EXPECT_EQ(kept[0].text, "kept");
    EXPECT_EQ(kept[1].speaker, "Cy");
    EXPECT_EQ(keepExistingWording(existing, {}), existing);
}

TEST(SpeakerRepairTurns, PersistenceRowsNumberTheMicAfterTheApp)
{
    const auto app = std::make_shared<const DiarizationResult>(rebuiltResult({{0, 1, "0"}, {2, 3, "1"}}));
    const auto mic = std::make_shared<const DiarizationResult>(rebuiltResult({{1, 2, "0"}}));
    const auto rows = persistenceRows(DiarizationRun {app, mic, app}, "M1");
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[2], (DiarizationSegmentRow {"M1", 2, TranscriptSourceTrack::mic, 1, 2, "0"}));
    EXPECT_EQ(rows[0].sourceTrack, TranscriptSourceTrack::app);
    const auto single = persistenceRows(DiarizationRun {nullptr, nullptr, mic}, "M1");
    ASSERT_EQ(single.size(), 1U);
    EXPECT_EQ(single[0].sourceTrack, TranscriptSourceTrack::single);
    EXPECT_TRUE(persistenceRows(std::nullopt, "M1").empty());
}
