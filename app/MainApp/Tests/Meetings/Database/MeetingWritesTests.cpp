#include "MeetingsTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using meetingstest::at;
using meetingstest::rows;
using meetingstest::Table;
using meetingstest::turn;

ArtifactSeal sealWith(std::uint8_t seed)
{
    ArtifactSeal seal;
    seal.keyID.fill(seed);
    seal.nonceBase.fill(std::uint8_t(seed + 1));
    seal.chunkSize = 65'536;
    seal.plaintextSize = 1'000 + seed;
    return seal;
}

ArtifactRow file(ArtifactKind kind, std::string relPath, std::optional<ArtifactSeal> seal = std::nullopt)
{
    ArtifactRow row {.meetingID = "M", .kind = kind, .relPath = std::move(relPath)};
    EXPECT_TRUE(row.setSeal(seal));
    return row;
}

OutputProvenance provenance(OutputContentKind kind, std::string model)
{
    OutputProvenance value;
    value.contentKind = kind;
    value.model = std::move(model);
    return value;
}

class MeetingWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        database = meetingstest::memoryDatabase();
        ASSERT_TRUE(database);
        meetingstest::exec(*database, "INSERT INTO workspace VALUES ('work', 'Work', 'blue', 1, 0, 0)");
    }

    std::expected<void, MeetingsDatabaseError> write(
        const MeetingRow& meeting, std::vector<ArtifactRow> artifacts = {}, std::vector<TranscriptTurnRow> turns = {},
        std::optional<std::vector<OutputProvenance>> records = std::nullopt,
        std::vector<TranscriptCorrectionRow> corrections = {})
    {
        return database->upsert(meeting, artifacts, turns, corrections, {}, {}, records);
    }
    MeetingRow stored(const std::string& id = "M")
    {
        return database->queue()
            .read([&](Connection& c) -> std::expected<MeetingRow, DatabaseError> {
                auto statement = c.prepare("SELECT * FROM meeting WHERE id = ?");
                if (!statement) {
                    return std::unexpected(statement.error());
                }
                statement->bind(1, id);
                const auto found = statement->step();
                if (!found || !*found) {
                    return std::unexpected(DatabaseError {DatabaseError::Kind::statement, 0, "no meeting " + id});
                }
                return MeetingRow::read(statement->row());
            })
            .value();
    }
    Table searchRows()
    {
        return rows(*database, "SELECT field, idx, speaker, content FROM meeting_search ORDER BY field, idx");
    }

    std::shared_ptr<MeetingsDatabase> database;
};

TEST_F(MeetingWrites, StoresTheWholeMeetingAndIndexesIt)
{
    MeetingRow meeting = meetingstest::meeting("M", "m", "Quarterly budget");
    meeting.protocolMD = "We cut travel.\n\n## Full Transcript\n[00:00] Anna: old text";
    const TranscriptCorrectionRow correction {
        "C1", "M", 1, std::nullopt, std::nullopt, TranscriptCorrectionOrigin::manual, "buget", "budget", 4,
        5,    4,   6, at(9)};
    const std::vector<TranscriptSourceSegmentRow> segments = {{"M", 0, 0, 4, "Hello all", TranscriptSourceTrack::mic}};
    const std::vector<DiarizationSegmentRow> spans = {{"M", 0, TranscriptSourceTrack::mic, 0, 4, "S1"}};
    ASSERT_TRUE(database->upsert(
        meeting, {file(ArtifactKind::mix, "m/mix.wav", sealWith(1))},
        {turn("M", 0, "Anna", "Hello all"), turn("M", 1, "Ben", "The budget is tight")}, {correction}, segments, spans,
        std::vector {provenance(OutputContentKind::transcript, "asr"), provenance(OutputContentKind::summary, "llm")}));
    EXPECT_EQ(rows(*database, "SELECT (SELECT COUNT(*) FROM artifact), (SELECT COUNT(*) FROM transcript_turn), "
                              "(SELECT COUNT(*) FROM transcript_correction), "
                              "(SELECT COUNT(*) FROM transcript_source_segment), "
                              "(SELECT COUNT(*) FROM diarization_segment), "
                              "(SELECT COUNT(*) FROM meeting_output_provenance)"),
              Table({{"1", "2", "1", "1", "1", "2"}}));
    EXPECT_EQ(searchRows(), Table({{"protocol", "-1", "", "We cut travel."},
                                   {"title", "-1", "", "Quarterly budget"},
                                   {"transcript", "0", "Anna", "Hello all"},
                                   {"transcript", "1", "Ben", "The budget is tight"}}))
        << "turns replace the legacy transcript section";
    EXPECT_EQ(rows(*database, "SELECT field, idx FROM meeting_search WHERE meeting_search MATCH 'speaker:ben'"),
              Table({{"transcript", "1"}}));
}

TEST_F(MeetingWrites, ARewriteKeepsTheColumnsOtherOwnersWrote)
{
    MeetingRow first = meetingstest::meeting("M", "m", "First title");
    first.workspaceID = "work";
    first.opsKey = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    first.audioPurgedAt = at(500);
    first.protocolLanguage = "German";
    first.protocolTemplateID = "standup";
    first.protocolTemplateSource = "manual";
    ASSERT_TRUE(write(first));
    meetingstest::exec(*database, "UPDATE meeting SET speaker_profile_needs_new_evidence = 1");

    MeetingRow second = meetingstest::meeting("M", "m", "Second title");
    second.workspaceID = "personal";
    second.protocolLanguage = "English";
    second.protocolTemplateID = "general";
    second.protocolTemplateSource = "auto";
    second.transcriptRevision = 3;
    second.updatedAt = at(900);
    ASSERT_TRUE(write(second));

    const MeetingRow now = stored();
    EXPECT_EQ(now.title, "Second title");
    EXPECT_EQ(now.transcriptRevision, 3);
    EXPECT_EQ(now.updatedAt, at(900));
    EXPECT_EQ(now.workspaceID, "work");
    EXPECT_EQ(now.opsKey, first.opsKey);
    EXPECT_EQ(now.audioPurgedAt, at(500));
    EXPECT_EQ(now.protocolLanguage, "German");
    EXPECT_EQ(now.protocolTemplateID, "standup");
    EXPECT_EQ(now.protocolTemplateSource, "manual");
    EXPECT_EQ(rows(*database, "SELECT speaker_profile_needs_new_evidence FROM meeting"), Table({{"1"}}));

    // An automatic or missing template choice gives way to the caller's.
    for (const std::optional<std::string>& source :
         {std::optional<std::string>("auto"), std::optional<std::string>()}) {
        meetingstest::exec(*database, "UPDATE meeting SET protocol_template_id = 'old', protocol_template_source = "
                                          + (source ? "'" + *source + "'" : std::string("NULL")));
        ASSERT_TRUE(write(second));
        EXPECT_EQ(stored().protocolTemplateID, "general");
        EXPECT_EQ(stored().protocolTemplateSource, "auto");
    }
}

TEST_F(MeetingWrites, OpsKeysAreMadeOnceAndNeverReplaced)
{
    ASSERT_TRUE(write(meetingstest::meeting("M", "m")));
    const auto key = stored().opsKey;
    ASSERT_TRUE(key);
    EXPECT_TRUE(std::regex_match(*key, std::regex("[0-9a-f]{32}")));
    MeetingRow again = meetingstest::meeting("M", "m");
    again.opsKey = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    ASSERT_TRUE(write(again));
    EXPECT_EQ(stored().opsKey, key);

    MeetingRow withKey = meetingstest::meeting("N", "n");
    withKey.opsKey = "cccccccccccccccccccccccccccccccc";
    ASSERT_TRUE(write(withKey));
    EXPECT_EQ(stored("N").opsKey, withKey.opsKey);
    MeetingRow clash = meetingstest::meeting("O", "o");
    clash.opsKey = withKey.opsKey;
    EXPECT_FALSE(write(clash)) << "an ops key another meeting holds";
}

TEST_F(MeetingWrites, ProvenanceIsKeptWhenAbsentAndClearedWhenEmpty)
{
    ASSERT_TRUE(
        write(meetingstest::meeting("M", "m"), {}, {}, std::vector {provenance(OutputContentKind::summary, "x")}));
    ASSERT_TRUE(write(meetingstest::meeting("M", "m")));
    EXPECT_EQ(database->outputProvenance("M")->at(OutputContentKind::summary).model, "x");
    ASSERT_TRUE(write(meetingstest::meeting("M", "m"), {}, {}, std::vector<OutputProvenance> {}));
    EXPECT_TRUE(database->outputProvenance("M")->empty());
}

TEST_F(MeetingWrites, KnownFilesKeepTheirHeaderAndDestination)
{
    ASSERT_TRUE(write(meetingstest::meeting("M", "m"), {file(ArtifactKind::mix, "m/mix.wav", sealWith(1)),
                                                        file(ArtifactKind::mic, "m/mic.wav", sealWith(2)),
                                                        file(ArtifactKind::app, "m/app.wav", sealWith(3))}));
    meetingstest::exec(*database, "UPDATE artifact SET destination_id = 'D1', remote_key = 'r/mix', "
                                  "offloaded_at = '2025-01-01 00:00:00.000' WHERE kind = 'mix'");

    ArtifactRow shortKey = file(ArtifactKind::mic, "m/mic.wav", sealWith(9));
    shortKey.keyID = shortKey.keyID->substr(2);  // 30 digits: no header of its own
    ArtifactRow ownDestination = file(ArtifactKind::app, "m/app.wav");
    ownDestination.destinationID = "D2";
    ASSERT_TRUE(write(meetingstest::meeting("M", "m"), {file(ArtifactKind::mix, "m/mix.wav"), shortKey, ownDestination,
                                                        file(ArtifactKind::transcript, "m/new.txt")}));

    EXPECT_EQ(rows(*database, "SELECT kind, key_id IS NOT NULL, destination_id, remote_key, offloaded_at "
                              "FROM artifact ORDER BY kind"),
              Table({{"app", "1", "D2", "NULL", "NULL"},
                     {"mic", "1", "NULL", "NULL", "NULL"},
                     {"mix", "1", "D1", "r/mix", "2025-01-01 00:00:00.000"},
                     {"transcript", "0", "NULL", "NULL", "NULL"}}));
    EXPECT_EQ(rows(*database, "SELECT key_id FROM artifact WHERE kind = 'mic'"), Table({{sealWith(2).keyIDHex()}}))
        << "the stored header replaces the unusable one";
}

TEST_F(MeetingWrites, AskRowsGoWhileReviewImportAndAudioRowsStay)
{
    ASSERT_TRUE(write(meetingstest::meeting("M", "m")));
    meetingstest::exec(*database, "INSERT INTO ask_chunk VALUES ('M', 0, 0, 1, 0, 'Anna', 'text', x'0000803F');"
                                  "INSERT INTO ask_index_state VALUES ('M', 1, 'embed', 1, 0);"
                                  "INSERT INTO speaker_review_record (meeting_id, label, source_track, confirmed_name, "
                                  "samples_json, created_at) VALUES ('M', 'S1', 'mic', 'Anna', '[]', 0);"
                                  "INSERT INTO meeting_import VALUES ('M', '{}');"
                                  "INSERT INTO audio_identity VALUES ('M', 'mix', 'm/mix.wav', 'abc', 10);");
    ASSERT_TRUE(write(meetingstest::meeting("M", "m")));
    EXPECT_EQ(rows(*database, "SELECT (SELECT COUNT(*) FROM ask_chunk), (SELECT COUNT(*) FROM ask_index_state), "
                              "(SELECT COUNT(*) FROM speaker_review_record), (SELECT COUNT(*) FROM meeting_import), "
                              "(SELECT COUNT(*) FROM audio_identity)"),
              Table({{"0", "0", "1", "1", "1"}}));
}

TEST_F(MeetingWrites, AFailedWriteLeavesThePreviousMeetingWhole)
{
    MeetingRow original = meetingstest::meeting("M", "m", "Original");
    original.protocolMD = "Original summary";
    ASSERT_TRUE(write(original, {file(ArtifactKind::mix, "m/mix.wav", sealWith(1))},
                      {turn("M", 0, "Anna", "one"), turn("M", 1, "Ben", "two")},
                      std::vector {provenance(OutputContentKind::summary, "x")}));
    meetingstest::exec(*database, "INSERT INTO ask_chunk VALUES ('M', 0, 0, 1, 0, 'Anna', 'text', x'00')");
    const auto snapshot = [&] {
        return std::vector<Table> {rows(*database, "SELECT * FROM meeting"),
                                   rows(*database, "SELECT * FROM artifact"),
                                   rows(*database, "SELECT * FROM transcript_turn ORDER BY idx"),
                                   rows(*database, "SELECT * FROM meeting_output_provenance"),
                                   rows(*database, "SELECT * FROM ask_chunk"),
                                   searchRows()};
    };
    const auto before = snapshot();

    MeetingRow changed = meetingstest::meeting("M", "m", "Changed");
    struct Case {
        const char* name;
        std::function<std::expected<void, MeetingsDatabaseError>()> attempt;
    };
    const TranscriptCorrectionRow orphan {
        "C", "elsewhere", 0, std::nullopt, std::nullopt, TranscriptCorrectionOrigin::manual, "a", "b", 0,
        1,   0,           1, at(0)};
    const Case cases[] = {
        {"two turns with one index",
         [&] {
             return write(changed, {}, {turn("M", 0, "A", "x"), turn("M", 0, "B", "y")});
         }},
        {"a child row of a meeting that does not exist",
         [&] { return write(changed, {}, {}, std::nullopt, {orphan}); }},
        {"a provenance kind twice",
         [&] {
             return write(changed, {}, {},
                          std::vector {provenance(OutputContentKind::summary, "a"),
                                       provenance(OutputContentKind::summary, "b")});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto written = c.attempt();
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().database.kind, DatabaseError::Kind::constraint);
        EXPECT_EQ(snapshot(), before);
    }

    // A new meeting whose slug another holds fails as a whole too.
    ASSERT_FALSE(write(meetingstest::meeting("N", "m", "Impostor"), {}, {turn("N", 0, "A", "x")}));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(rows(*database, "SELECT COUNT(*) FROM transcript_turn WHERE meeting_id = 'N'"), Table({{"0"}}));
}

TEST_F(MeetingWrites, SearchRowsFollowEveryWrite)
{
    MeetingRow legacy = meetingstest::meeting("M", "m", "Legacy");
    legacy.protocolMD = "Body\n## Full Transcript\n[00:01] A: from the summary";
    ASSERT_TRUE(write(legacy));
    EXPECT_EQ(searchRows(), Table({{"protocol", "-1", "", "Body"},
                                   {"title", "-1", "", "Legacy"},
                                   {"transcript", "-1", "", "[00:01] A: from the summary"}}));

    // The first turns replace the legacy section; a renamed speaker is found under the new label.
    legacy.title = "Renamed";
    ASSERT_TRUE(write(legacy, {}, {turn("M", 0, "Dana", "from turns")}));
    EXPECT_EQ(searchRows(), Table({{"protocol", "-1", "", "Body"},
                                   {"title", "-1", "", "Renamed"},
                                   {"transcript", "0", "Dana", "from turns"}}));
    ASSERT_TRUE(write(legacy, {}, {turn("M", 0, "Erin", "from turns")}));
    EXPECT_EQ(rows(*database, "SELECT idx FROM meeting_search WHERE meeting_search MATCH 'speaker:erin'"),
              Table({{"0"}}));
    EXPECT_TRUE(rows(*database, "SELECT idx FROM meeting_search WHERE meeting_search MATCH 'speaker:dana'").empty());

    // A summary of blanks gives no summary row.
    legacy.protocolMD = " \n \n";
    ASSERT_TRUE(write(legacy, {}, {turn("M", 0, "Erin", "from turns")}));
    EXPECT_EQ(rows(*database, "SELECT COUNT(*) FROM meeting_search WHERE field = 'protocol'"), Table({{"0"}}));

    // Rebuilding for a meeting that is gone leaves it without rows; an unknown slug changes nothing.
    meetingstest::exec(*database, "DELETE FROM meeting");
    EXPECT_EQ(rows(*database, "SELECT COUNT(*) FROM meeting_search"), Table({{"2"}})) << "no cascade into the index";
    ASSERT_TRUE(
        database->queue().write([](Connection& c) { return MeetingsDatabase::rebuildSearchIndexForSlug(c, "m"); }));
    EXPECT_EQ(rows(*database, "SELECT COUNT(*) FROM meeting_search"), Table({{"2"}}));
    ASSERT_TRUE(database->queue().write([](Connection& c) { return MeetingsDatabase::rebuildSearchIndex(c, "M"); }));
    EXPECT_EQ(rows(*database, "SELECT COUNT(*) FROM meeting_search"), Table({{"0"}}));
}

TEST_F(MeetingWrites, DeletingAMeetingCascadesToItsRows)
{
    ASSERT_TRUE(database->upsert(
        meetingstest::meeting("M", "m"), {file(ArtifactKind::mix, "m/mix.wav")}, {turn("M", 0, "A", "x")},
        {{"C", "M", 0, std::nullopt, std::nullopt, TranscriptCorrectionOrigin::manual, "a", "b", 0, 1, 0, 1, at(0)}},
        {{"M", 0, 0, 1, "x", TranscriptSourceTrack::single}}, {{"M", 0, TranscriptSourceTrack::single, 0, 1, "S"}},
        std::vector {provenance(OutputContentKind::summary, "x")}));
    meetingstest::exec(*database, "INSERT INTO ask_chunk VALUES ('M', 0, 0, 1, 0, 'A', 't', x'00');"
                                  "INSERT INTO speaker_profile_repair VALUES ('R', 'M', '{}', 'pending', NULL, 0, 0);"
                                  "DELETE FROM meeting WHERE id = 'M'");
    for (const char* table :
         {"artifact", "transcript_turn", "transcript_correction", "transcript_source_segment", "diarization_segment",
          "meeting_output_provenance", "ask_chunk", "speaker_profile_repair"}) {
        EXPECT_EQ(rows(*database, std::string("SELECT COUNT(*) FROM ") + table), Table({{"0"}})) << table;
    }
}

TEST_F(MeetingWrites, CompletionUpdatesTheRowAndRespectsAManualTemplate)
{
    MeetingRow meeting = meetingstest::meeting("M", "m");
    meeting.protocolTemplateID = "standup";
    meeting.protocolTemplateSource = "manual";
    meeting.warnings = {"old warning"};
    ASSERT_TRUE(write(meeting));
    const MeetingCompletion completion {at(2000), 61.5, "parakeet", "offline", {}, "interview"};

    EXPECT_EQ(database->updateCompletion("nobody", completion, at(3000)).value(), false);
    ASSERT_EQ(database->updateCompletion("m", completion, at(3000)).value(), true);
    MeetingRow expected = stored();
    EXPECT_EQ(expected.completedAt, at(2000));
    EXPECT_EQ(expected.durationSeconds, 61.5);
    EXPECT_EQ(expected.engine, "parakeet");
    EXPECT_TRUE(expected.warnings.empty());
    EXPECT_EQ(expected.updatedAt, at(3000));
    EXPECT_EQ(expected.protocolTemplateID, "standup") << "a manual choice survives";

    const std::pair<std::optional<std::string>, std::optional<std::string>> sources[] = {{"auto", "interview"},
                                                                                         {std::nullopt, "interview"}};
    for (const auto& [source, template_] : sources) {
        meetingstest::exec(*database, "UPDATE meeting SET protocol_template_id = 'general', protocol_template_source = "
                                          + (source ? "'" + *source + "'" : std::string("NULL")));
        ASSERT_TRUE(database->updateCompletion("m", completion, at(3000)));
        EXPECT_EQ(stored().protocolTemplateID, template_);
        EXPECT_EQ(stored().protocolTemplateSource, "auto");
    }
    MeetingCompletion withoutTemplate = completion;
    withoutTemplate.protocolTemplateID.reset();
    withoutTemplate.engine.reset();
    ASSERT_TRUE(database->updateCompletion("m", withoutTemplate, at(4000)));
    EXPECT_EQ(stored().protocolTemplateID, "interview");
    EXPECT_EQ(stored().engine, std::nullopt);
}

TEST_F(MeetingWrites, SingleFilesAreRegisteredAndRemoved)
{
    ASSERT_TRUE(write(meetingstest::meeting("M", "m")));
    ASSERT_TRUE(database->upsertArtifact("M", ArtifactKind::mix, "m/mix-1.wav", sealWith(1)));
    meetingstest::exec(*database, "UPDATE artifact SET destination_id = 'D1', remote_key = 'r'");
    ASSERT_TRUE(database->upsertArtifact("M", ArtifactKind::mix, "m/mix-1.wav", std::nullopt));
    EXPECT_EQ(rows(*database, "SELECT rel_path, key_id, destination_id FROM artifact"),
              Table({{"m/mix-1.wav", sealWith(1).keyIDHex(), "D1"}}))
        << "the same file again without a header keeps its header and destination";
    ASSERT_TRUE(database->upsertArtifact("M", ArtifactKind::mix, "m/mix-2.wav", std::nullopt));
    EXPECT_EQ(rows(*database, "SELECT rel_path, key_id, destination_id FROM artifact"),
              Table({{"m/mix-2.wav", "NULL", "NULL"}}))
        << "a new path for a kind drops the old one and starts without header";
    ASSERT_TRUE(database->upsertArtifact("M", ArtifactKind::aux, "m/a.bin", std::nullopt));
    ASSERT_TRUE(database->upsertArtifact("M", ArtifactKind::aux, "m/b.bin", std::nullopt));
    EXPECT_EQ(rows(*database, "SELECT COUNT(*) FROM artifact WHERE kind = 'aux'"), Table({{"2"}}));

    ArtifactSeal huge = sealWith(4);
    huge.plaintextSize = std::uint64_t(INT64_MAX) + 1;
    const auto refused = database->upsertArtifact("M", ArtifactKind::mic, "m/mic.wav", huge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, MeetingsDatabaseError::Kind::unstorableSeal);

    EXPECT_EQ(database->deleteArtifact("M", ArtifactKind::aux, "m/a.bin").value(), true);
    EXPECT_EQ(database->deleteArtifact("M", ArtifactKind::aux, "m/a.bin").value(), false);
    EXPECT_EQ(database->deleteArtifact("M", ArtifactKind::mix, "m/b.bin").value(), false) << "kind and path must match";
}

CaptureEvidence evidence(int version, CaptureEvidence::Source source, CaptureEvidence::FailureKind failure)
{
    CaptureEvidence value;
    value.version = version;
    value.expected = {CaptureEvidence::Source::app, CaptureEvidence::Source::mic};
    value.retained = {source};
    value.failures = {{source, failure, 1.0, 2.0}};
    return value;
}

using CaptureEvidenceColumn = MeetingWrites;

TEST_F(CaptureEvidenceColumn, KeepsHistoryAndDropsWhatDoesNotDecode)
{
    const std::optional<std::string> none;
    const CaptureEvidence olderEvidence =
        evidence(2, CaptureEvidence::Source::app, CaptureEvidence::FailureKind::write);
    const CaptureEvidence newerEvidence =
        evidence(1, CaptureEvidence::Source::mic, CaptureEvidence::FailureKind::start);
    const std::string older = CaptureEvidenceCodec::encode(olderEvidence).value();
    const std::string newer = CaptureEvidenceCodec::encode(newerEvidence).value();
    const std::string merged = CaptureEvidenceCodec::encode(newerEvidence.preservingHistory(olderEvidence)).value();
    const std::string unreadable = R"({"version":3})";
    struct Case {
        const char* name;
        std::optional<std::optional<std::string>> stored;  // no stored row at all when absent
        std::optional<std::string> caller;
        std::optional<std::string> written;
    };
    const Case cases[] = {
        {"new meeting: the caller's", std::nullopt, newer, newer},
        {"new meeting: unreadable evidence is dropped", std::nullopt, unreadable, none},
        {"no caller evidence keeps the stored", older, none, older},
        {"unreadable stored evidence ends up NULL", unreadable, none, none},
        {"both: the caller's with the stored history", older, newer, merged},
        {"unreadable stored evidence is no history", unreadable, newer, newer},
        {"unreadable caller evidence keeps the stored", older, unreadable, older},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meetingstest::exec(*database, "DELETE FROM meeting");
        if (c.stored) {
            ASSERT_TRUE(write(meetingstest::meeting("M", "m")));
            if (*c.stored) {
                ASSERT_TRUE(database->queue().write([&](Connection& connection) {
                    return connection.run("UPDATE meeting SET capture_evidence_json = ?", {**c.stored});
                }));
            }
        }
        MeetingRow meeting = meetingstest::meeting("M", "m");
        meeting.captureEvidenceJSON = c.caller;
        ASSERT_TRUE(write(meeting));
        EXPECT_EQ(stored().captureEvidenceJSON, c.written);
    }
}

}  // namespace
