#include "MeetingsTestSupport.h"

#include <cmath>
#include <limits>

using namespace meetingstest;

namespace {

class SpeakerReviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database = memoryDatabase();
        ASSERT_TRUE(database);
        exec(*database, "INSERT INTO workspace VALUES ('work', 'Work', 'blue', 1, '2024-01-01 00:00:00.000', "
                        "'2024-01-01 00:00:00.000')");
        auto row = meeting("M1", "m1");
        row.workspaceID = "work";
        ASSERT_TRUE(database->upsert(row, {}, {turn("M1", 0, "A", "Hello there"), turn("M1", 1, "B", "Hi")}, {}, {}, {},
                                     std::nullopt));
        ASSERT_TRUE(database->upsert(meeting("M2", "m2"), {}, {}, {}, {}, {}, std::nullopt));
    }

    static SpeakerReviewRecord record(std::string label, std::optional<std::string> suggested = std::nullopt)
    {
        return SpeakerReviewRecord {label, TranscriptSourceTrack::mic, "Name " + label, std::move(suggested),
                                    {{0.5, 2.0}, {10, 12.25}}, 0.125};
    }

    std::shared_ptr<MeetingsDatabase> database;
};

}  // namespace

TEST_F(SpeakerReviewTest, SavedRecordsReadBackByLabelAndASecondSaveReplacesThem)
{
    const std::vector<SpeakerReviewRecord> first {record("S2", "Ann"), record("S10"), record("S1")};
    ASSERT_TRUE(database->saveSpeakerReview("M1", first, at(1'700'000'500)));
    ASSERT_TRUE(database->saveSpeakerReview("M2", std::vector {record("X")}, at(1'700'000'500)));
    const auto read = database->speakerReview("M1");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::vector<SpeakerReviewRecord> {first[2], first[1], first[0]}));  // "S10" before "S2"
    EXPECT_EQ(rows(*database, "SELECT samples_json, workspace_id, created_at FROM speaker_review_record "
                              "WHERE meeting_id = 'M1' AND label = 'S1'"),
              (Table {{"[[0.5,2.0],[10.0,12.25]]", "work", "2023-11-14 22:21:40.000"}}));

    ASSERT_TRUE(database->saveSpeakerReview("M1", {}, at(1'700'000'600)));
    EXPECT_TRUE(database->speakerReview("M1")->empty());
    EXPECT_EQ(database->speakerReview("M2")->size(), 1U);
}

TEST_F(SpeakerReviewTest, RefusedSavesLeaveTheStoredRecords)
{
    ASSERT_TRUE(database->saveSpeakerReview("M1", std::vector {record("S1")}, at(1'700'000'500)));
    auto nonFinite = record("S2");
    nonFinite.samples.push_back({1, std::numeric_limits<double>::infinity()});
    struct Case {
        const char* name;
        std::string meetingID;
        std::vector<SpeakerReviewRecord> records;
        SpeakerReviewSaveError::Kind kind;
    };
    const Case cases[] = {
        {"unknown meeting", "nope", {record("S3")}, SpeakerReviewSaveError::Kind::meetingMissing},
        {"sample not finite", "M1", {record("S3"), nonFinite}, SpeakerReviewSaveError::Kind::unencodableSamples},
        {"label twice", "M1", {record("S3"), record("S3")}, SpeakerReviewSaveError::Kind::database},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = database->saveSpeakerReview(c.meetingID, c.records, at(1'700'000'600));
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, c.kind);
        EXPECT_EQ(*database->speakerReview("M1"), std::vector<SpeakerReviewRecord> {record("S1")});
    }
}

TEST_F(SpeakerReviewTest, DamagedSamplesReadAsNone)
{
    ASSERT_TRUE(database->saveSpeakerReview("M1", std::vector {record("S1")}, at(1'700'000'500)));
    const std::pair<const char*, std::vector<std::pair<double, double>>> cases[] = {
        {"not json", {}},
        {"[[1,2],[3],[5,4],[6,7]]", {{1, 2}, {6, 7}}},
        {"[[1,\"2\"]]", {}},
        {"{}", {}},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(database->queue().withConnection([&](Connection& c) {
            return c.run("UPDATE speaker_review_record SET samples_json = ?, source_track = 'other'", {std::string(stored)});
        }));
        const auto read = database->speakerReview("M1");
        ASSERT_TRUE(read);
        EXPECT_EQ(read->front().samples, expected);
        EXPECT_EQ(read->front().sourceTrack, TranscriptSourceTrack::single);
    }
}

TEST_F(SpeakerReviewTest, SpeakerEditCommitWritesWhatItIsGivenInOneTransaction)
{
    exec(*database, "INSERT INTO transcript_source_segment (meeting_id, idx, start_seconds, end_seconds, text, source_track) "
                    "VALUES ('M1', 0, 0, 1, 'kept', 'single')");
    SpeakerEditCommit commit;
    commit.slug = "m1";
    commit.transcript = "[00:00] Ann: Hello there\n[00:10] Bob: Hi";
    commit.turns = {turn("M1", 0, "Ann", "Hello there"), turn("M1", 1, "Bob", "Hi")};
    commit.review = std::vector {record("Ann")};
    commit.updatedAt = at(1'700'001'000);
    const auto state = database->replaceTranscriptAndEnqueueProfileRepair(commit);
    ASSERT_TRUE(state && *state) << (state ? "no meeting" : state.error().userMessage());
    EXPECT_EQ((*state)->transcriptRevision, 1);
    EXPECT_EQ(rows(*database, "SELECT transcript_md, speaker_profile_needs_new_evidence FROM meeting WHERE id = 'M1'"),
              (Table {{commit.transcript, "0"}}));
    EXPECT_EQ(rows(*database, "SELECT speaker FROM transcript_turn WHERE meeting_id = 'M1' ORDER BY idx"),
              (Table {{"Ann"}, {"Bob"}}));
    EXPECT_EQ(*database->speakerReview("M1"), std::vector {record("Ann")});
    // Segments not asked to be replaced stay, and no repair row was queued.
    EXPECT_EQ(rows(*database, "SELECT text FROM transcript_source_segment WHERE meeting_id = 'M1'"), (Table {{"kept"}}));
    EXPECT_EQ(rows(*database, "SELECT COUNT(*) FROM speaker_profile_repair"), (Table {{"0"}}));

    commit.speakerEvidenceNeedsRepair = true;
    commit.replacesSourceSegments = true;
    commit.repair = SpeakerProfileRepairRow {"R1", "M1", "{}", SpeakerProfileRepairStatus::pending, std::nullopt,
                                             at(1'700'001'000), at(1'700'001'000)};
    ASSERT_TRUE(database->replaceTranscriptAndEnqueueProfileRepair(commit));
    EXPECT_EQ(rows(*database, "SELECT transcript_revision, speaker_profile_needs_new_evidence FROM meeting WHERE id = 'M1'"),
              (Table {{"2", "1"}}));
    EXPECT_TRUE(rows(*database, "SELECT * FROM transcript_source_segment WHERE meeting_id = 'M1'").empty());
    EXPECT_EQ(rows(*database, "SELECT id FROM speaker_profile_repair"), (Table {{"R1"}}));

    // A review that cannot be written undoes the transcript too.
    auto broken = commit;
    broken.transcript = "changed";
    broken.review = std::vector {record("Ann"), record("Ann")};
    EXPECT_FALSE(database->replaceTranscriptAndEnqueueProfileRepair(broken));
    EXPECT_EQ(rows(*database, "SELECT transcript_md, transcript_revision FROM meeting WHERE id = 'M1'"),
              (Table {{commit.transcript, "2"}}));

    commit.slug = "unknown";
    const auto none = database->replaceTranscriptAndEnqueueProfileRepair(commit);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(SpeakerReviewTest, SpeakerEditUndoPutsBackEverythingItCapturedEvenWhenEmpty)
{
    // The state after an edit that undo must take back.
    SpeakerEditCommit commit;
    commit.slug = "m1";
    commit.transcript = "[00:00] Ann: Hello there\n[00:10] Ann: Hi";
    commit.turns = {turn("M1", 0, "Ann", "Hello there"), turn("M1", 1, "Ann", "Hi")};
    commit.review = std::vector {record("Ann")};
    commit.speakerEvidenceNeedsRepair = true;
    commit.replacesSourceSegments = true;
    commit.sourceSegments = {TranscriptSourceSegmentRow {"M1", 0, 0, 1, "edited", TranscriptSourceTrack::mic}};
    commit.replacesDiarizationSegments = true;
    commit.diarizationSegments = {DiarizationSegmentRow {"M1", 0, TranscriptSourceTrack::mic, 0, 1, "Ann"}};
    commit.repair = SpeakerProfileRepairRow {"R-EDIT", "M1", "{}", SpeakerProfileRepairStatus::pending, std::nullopt,
                                             at(1'700'001'000), at(1'700'001'000)};
    commit.updatedAt = at(1'700'001'000);
    ASSERT_TRUE(database->replaceTranscriptAndEnqueueProfileRepair(commit));
    EXPECT_EQ(*database->speakerEvidenceNeedsRepair("m1"), true);
    EXPECT_EQ(*database->meetingSlugsNeedingSpeakerEvidence(), (std::set<std::string> {"m1"}));

    const TranscriptReplacementPayload before {"[00:00] A: Hello there\n[00:10] B: Hi",
                                               {turn("M1", 0, "A", "Hello there"), turn("M1", 1, "B", "Hi")},
                                               {},
                                               std::nullopt};
    struct Case {
        const char* name;
        SpeakerUndoPersistence state;
        Table repairs;
        Table sources;
        Table diarization;
        std::size_t reviewCount;
        bool flag;
    };
    const std::vector<Case> cases {
        {"empty lists clear everything",
         {std::nullopt, false, std::vector<SpeakerReviewRecord> {}, std::vector<TranscriptSourceSegmentRow> {},
          std::vector<DiarizationSegmentRow> {}},
         {}, {}, {}, 0, false},
        // An edit that left the analysis (a rename) is undone without rewriting it.
        {"no lists leave the edit's review and segments", {}, {}, {{"edited"}}, {{"Ann"}}, 1, false},
        {"captured state comes back",
         {SpeakerProfileRepairRow {"R-OLD", "M1", "{\"old\":1}", SpeakerProfileRepairStatus::failed, "boom",
                                   at(1'700'000'000), at(1'700'000'000)},
          true,
          std::vector {record("A"), record("B")},
          std::vector {TranscriptSourceSegmentRow {"M1", 0, 0, 1, "old", TranscriptSourceTrack::single}},
          std::vector {DiarizationSegmentRow {"M1", 0, TranscriptSourceTrack::single, 0, 1, "A"}}},
         {{"R-OLD", "failed"}},
         {{"old"}},
         {{"A"}},
         2,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case undoes the same edit, so put the edit's repair row back first.
        ASSERT_TRUE(database->replaceTranscriptAndEnqueueProfileRepair(commit));
        const auto state =
            database->replaceTranscriptAndSetProfileRepair("m1", before, "R-EDIT", c.state, at(1'700'002'000));
        ASSERT_TRUE(state && *state) << (state ? "no meeting" : state.error().userMessage());
        EXPECT_EQ(rows(*database, "SELECT transcript_md FROM meeting WHERE id = 'M1'"), (Table {{before.transcript}}));
        EXPECT_EQ(rows(*database, "SELECT id, status FROM speaker_profile_repair ORDER BY id"), c.repairs);
        EXPECT_EQ(rows(*database, "SELECT text FROM transcript_source_segment WHERE meeting_id = 'M1'"), c.sources);
        EXPECT_EQ(rows(*database, "SELECT speaker FROM diarization_segment WHERE meeting_id = 'M1'"), c.diarization);
        EXPECT_EQ(database->speakerReview("M1")->size(), c.reviewCount);
        EXPECT_EQ(*database->speakerEvidenceNeedsRepair("m1"), c.flag);
        EXPECT_EQ(database->meetingSlugsNeedingSpeakerEvidence()->contains("m1"), c.flag);
        // Clean up the restored repair row so the next case starts from the edit alone.
        exec(*database, "DELETE FROM speaker_profile_repair");
    }

    // The undo is one transaction: review records it cannot write leave the edit in place.
    ASSERT_TRUE(database->replaceTranscriptAndEnqueueProfileRepair(commit));
    const SpeakerUndoPersistence broken {std::nullopt, false, std::vector {record("A"), record("A")}, {}, {}};
    EXPECT_FALSE(database->replaceTranscriptAndSetProfileRepair("m1", before, "R-EDIT", broken, at(1'700'003'000)));
    EXPECT_EQ(rows(*database, "SELECT transcript_md FROM meeting WHERE id = 'M1'"), (Table {{commit.transcript}}));
    EXPECT_EQ(rows(*database, "SELECT id FROM speaker_profile_repair"), (Table {{"R-EDIT"}}));

    const auto none = database->replaceTranscriptAndSetProfileRepair("unknown", before, "R-EDIT", {}, at(1'700'003'000));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(*database->speakerEvidenceNeedsRepair("unknown"), false);
}
