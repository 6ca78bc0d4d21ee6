#include "MeetingsTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace meetingstest;

TranscriptCorrectionRow correction(std::string id, std::string meetingID, std::int64_t turnIndex = 0,
                                   std::optional<std::string> entry = {}, std::optional<std::string> variant = {},
                                   std::string original = "teh", std::string replacement = "the")
{
    TranscriptCorrectionRow row;
    row.id = std::move(id);
    row.meetingID = std::move(meetingID);
    row.turnIndex = turnIndex;
    row.terminologyEntryID = std::move(entry);
    row.terminologyVariantID = std::move(variant);
    row.originalText = std::move(original);
    row.replacementText = std::move(replacement);
    row.sourceUTF16Length = 3;
    row.correctedUTF16Length = 3;
    row.createdAt = at(1000);
    return row;
}

class TranscriptWrites : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        add(meeting("M1", "m1"), {}, {turn("M1", 0, "Ann", "teh plan"), turn("M1", 1, "Ben", "ok")});
    }
    std::expected<std::optional<TranscriptRevisionState>, MeetingsDatabaseError> replace(
        const std::vector<TranscriptTurnRow>& turns, const std::vector<TranscriptCorrectionRow>& corrections,
        const TranscriptWriteGuard& guard = {}, bool increment = true, std::string slug = "m1")
    {
        return database->replaceTranscript(slug, "new text", turns, corrections, std::nullopt, increment, at(2000), guard);
    }
    Table stored()
    {
        return query("SELECT transcript_revision, protocol_stale, transcript_md, "
                     "(SELECT group_concat(text, '|') FROM transcript_turn WHERE meeting_id = 'M1'), "
                     "(SELECT count(*) FROM transcript_correction WHERE meeting_id = 'M1') FROM meeting WHERE id = 'M1'");
    }
    const std::vector<TranscriptTurnRow> fixed {turn("M1", 0, "Ann", "the plan"), turn("M1", 1, "Ben", "ok")};
};

TEST_F(TranscriptWrites, ReplacesUnderTheNextRevisionOrKeepsItWhenAsked)
{
    auto first = replace(fixed, {correction("C1", "M1")});
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, (TranscriptRevisionState {1, 0, true}));
    ASSERT_TRUE(replace(fixed, {}));
    EXPECT_EQ(stored(), Table({{"2", "1", "new text", "the plan|ok", "0"}}));

    exec(*database, "UPDATE meeting SET protocol_stale = 0");
    const auto kept = replace(fixed, {}, {}, false);
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ(**kept, (TranscriptRevisionState {2, 0, true}));

    const auto missing = replace(fixed, {}, {}, true, "nobody");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

TEST_F(TranscriptWrites, RefusedWritesStoreNothing)
{
    const Table before = stored();
    struct Case {
        const char* name;
        std::vector<TranscriptTurnRow> turns;
        std::vector<TranscriptCorrectionRow> corrections;
        TranscriptWriteGuard guard;
        MeetingsDatabaseError::Kind expected;
    };
    const Case cases[] = {
        {"correction of a missing turn", fixed, {correction("C1", "M1", 5)}, {}, MeetingsDatabaseError::Kind::malformedTranscript},
        {"turn of another meeting", {turn("M2", 0, "Ann", "x")}, {}, {}, MeetingsDatabaseError::Kind::malformedTranscript},
        {"repeated turn index", {turn("M1", 0, "Ann", "a"), turn("M1", 0, "Ann", "b")}, {}, {},
         MeetingsDatabaseError::Kind::database},
        {"planned on an older revision", fixed, {}, {.transcriptRevision = 3, .replacing = {}},
         MeetingsDatabaseError::Kind::transcriptChanged},
        {"replacing other turns", fixed, {}, {.transcriptRevision = {}, .replacing = TranscriptWriteGuard::Content {"", fixed}},
         MeetingsDatabaseError::Kind::transcriptChanged},
    };
    for (const Case& c : cases) {
        const auto result = replace(c.turns, c.corrections, c.guard);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, c.expected) << c.name;
        EXPECT_EQ(stored(), before) << c.name;
    }
}

TEST_F(TranscriptWrites, GuardsPassWhenTheStoredTranscriptIsTheExpectedOne)
{
    const auto readTurns = database->turns("M1");
    ASSERT_TRUE(readTurns);
    const auto transcript = database->meetingBySlug("m1");
    ASSERT_TRUE(transcript && *transcript);
    const TranscriptWriteGuard guard {0, TranscriptWriteGuard::Content {(*transcript)->transcriptMD.value_or(""), *readTurns}};
    const auto written = replace(fixed, {}, guard);
    ASSERT_TRUE(written && *written) << (written ? "" : written.error().userMessage());
    EXPECT_EQ((*written)->transcriptRevision, 1);
}

TEST_F(TranscriptWrites, RestoredCorrectionsKeepOnlyDictionaryLinksThatStillExist)
{
    exec(*database, "INSERT INTO terminology_entry (id, canonical_text, is_enabled, created_at, updated_at, workspace_id) "
                    "VALUES ('E1', 'The', 1, '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000', 'personal'), "
                    "('E2', 'Thee', 1, '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000', 'personal')");
    exec(*database, "INSERT INTO terminology_variant (id, entry_id, text, normalized_text, created_at, workspace_id) "
                    "VALUES ('V1', 'E1', 'teh', 'teh', '2024-01-01 00:00:00.000', 'personal'), "
                    "('V2', 'E2', 'tee', 'tee', '2024-01-01 00:00:00.000', 'personal')");
    // Stored twins: the current links the restored rows fall back to.
    ASSERT_TRUE(replace(fixed, {correction("GONE", "M1", 0, "E1", "V1"), correction("MOVED", "M1", 0, "E2", "V2"),
                                correction("OK", "M1", 0, "E1", "V1"), correction("BARE", "M1", 0, {}, "V1")}));
    exec(*database, "UPDATE transcript_correction SET terminology_entry_id = NULL, terminology_variant_id = NULL WHERE id = 'GONE'");
    const std::vector restored {
        correction("GONE", "M1", 0, "E9", "V9"),  // its variant was deleted: the twin has no links
        correction("MOVED", "M1", 0, "E1", "V2"),  // V2 belongs to E2 now
        correction("ORPHAN", "M1", 0, "E9", {}),  // no twin, stale entry
        correction("OK", "M1", 0, "E1", "V1"),
        correction("BARE", "M1", 0, {}, "V1"),  // a variant without an entry id is current
    };
    ASSERT_TRUE(replace(fixed, restored));
    EXPECT_EQ(query("SELECT id, terminology_entry_id, terminology_variant_id FROM transcript_correction ORDER BY rowid"),
              Table({{"GONE", "NULL", "NULL"},
                     {"MOVED", "E2", "V2"},
                     {"ORPHAN", "NULL", "NULL"},
                     {"OK", "E1", "V1"},
                     {"BARE", "NULL", "V1"}}));
}

TEST_F(TranscriptWrites, SummaryIsStoredOnlyAgainstTheCurrentRevision)
{
    exec(*database, "UPDATE meeting SET warnings = '[\"Low audio\",\"Summary not generated: no local model\",\"Clipped\"]' "
                    "WHERE id = 'M1'");
    ASSERT_TRUE(replace(fixed, {}));  // revision 1

    const auto late = database->updateProtocol("m1", "# Old", 0, "general", "en", std::nullopt, at(3000));
    ASSERT_TRUE(late);
    EXPECT_FALSE(*late);
    OutputProvenance wrongKind;
    wrongKind.contentKind = OutputContentKind::transcript;
    const auto refused = database->updateProtocol("m1", "# Wrong", 1, {}, {}, wrongKind, at(3000));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, MeetingsDatabaseError::Kind::invalidProvenance);
    EXPECT_EQ(query("SELECT protocol_md, protocol_stale, warnings FROM meeting WHERE id = 'M1'"),
              Table({{"NULL", "1", "[\"Low audio\",\"Summary not generated: no local model\",\"Clipped\"]"}}));

    OutputProvenance summary;
    summary.contentKind = OutputContentKind::summary;
    summary.provider = "openAICompatible";
    const auto stored = database->updateProtocol("m1", "# Summary", 1, std::nullopt, "de", summary, at(4000));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(*stored);
    EXPECT_EQ(query("SELECT protocol_md, protocol_revision, protocol_stale, protocol_template_applied_id, "
                    "protocol_language_applied, warnings FROM meeting WHERE id = 'M1'"),
              Table({{"# Summary", "1", "0", "NULL", "de", "[\"Low audio\",\"Clipped\"]"}}));
    const auto provenance = database->outputProvenance("M1");
    ASSERT_TRUE(provenance);
    EXPECT_EQ(provenance->at(OutputContentKind::summary).sourceTranscriptRevision, 1);
}

TEST_F(TranscriptWrites, RepeatedManualCorrectionsCountMeetingsNotCorrections)
{
    for (const char* id : {"M2", "M3", "M4"}) {
        add(meeting(id, std::string("s") + id), {}, {turn(id, 0, "Ann", "x")});
    }
    auto manual = [](std::string id, std::string meetingID, std::string original, std::string replacement,
                     std::optional<std::string> entry = {}) {
        return correction(std::move(id), std::move(meetingID), 0, std::move(entry), {}, std::move(original),
                          std::move(replacement));
    };
    auto store = [&](const std::string& slug, const std::string& meetingID, std::vector<TranscriptCorrectionRow> rows) {
        const auto written = database->replaceTranscript(slug, "t", {turn(meetingID, 0, "Ann", "x")}, rows, std::nullopt,
                                                         true, at(2000));
        ASSERT_TRUE(written && *written);
    };
    exec(*database, "INSERT INTO terminology_entry (id, canonical_text, is_enabled, created_at, updated_at, workspace_id) "
                    "VALUES ('E1', 'Linked', 1, '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000', 'work')");
    store("m1", "M1", {manual("a1", "M1", "once", "x"), manual("a2", "M1", "once", "x"), manual("a3", "M1", "once", "x"),
                       manual("b1", "M1", "three", "3"), manual("c1", "M1", "bee", "B"), manual("d1", "M1", "ant", "A"),
                       manual("e1", "M1", "linked", "L", "E1")});
    store("sM2", "M2", {manual("b2", "M2", "three", "3"), manual("c2", "M2", "bee", "B"), manual("d2", "M2", "ant", "A"),
                        manual("e2", "M2", "linked", "L", "E1")});
    store("sM3", "M3", {manual("b3", "M3", "three", "3")});
    exec(*database, "UPDATE meeting SET workspace_id = 'work' WHERE id = 'M3'");

    const auto repeated = database->repeatedManualCorrections(2, 5);
    ASSERT_TRUE(repeated);
    EXPECT_EQ(*repeated, (std::vector<RepeatedCorrection> {{"three", "3", 3}, {"ant", "A", 2}, {"bee", "B", 2}}));
    const auto limited = database->repeatedManualCorrections(2, 1);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->size(), 1u);
}

}  // namespace
