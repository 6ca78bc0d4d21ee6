#include "MeetingsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using meetingstest::at;
using meetingstest::rows;
using meetingstest::Table;

template <class Record>
std::expected<std::vector<Record>, DatabaseError> readAll(MeetingsDatabase& database, std::string_view sql)
{
    return database.queue().read([&](Connection& connection) -> std::expected<std::vector<Record>, DatabaseError> {
        std::vector<Record> records;
        const auto done = connection.query(sql, {}, [&](const Row& row) -> std::expected<void, DatabaseError> {
            auto record = Record::read(row);
            if (!record) {
                return std::unexpected(record.error());
            }
            records.push_back(std::move(*record));
            return {};
        });
        if (!done) {
            return std::unexpected(done.error());
        }
        return records;
    });
}

MeetingRow everyFieldSet()
{
    MeetingRow row = meetingstest::meeting("ID-1", "slug-1", "Budget review");
    row.appName = "Zoom";
    row.completedAt = at(1'700'003'600) + std::chrono::milliseconds(123);
    row.durationSeconds = 3599.5;
    row.languages = std::vector<std::string> {"en", "de"};
    row.engine = "parakeet";
    row.diarizerMode = "offline";
    row.warnings = {"Diarization failed. Speakers not identified"};
    row.origin = MeetingOrigin::importedSidecar;
    row.transcriptMD = "[00:01] A: hi";
    row.protocolMD = "# Summary";
    row.transcriptRevision = 4;
    row.protocolRevision = 2;
    row.protocolStale = true;
    row.titleAuto = "Zoom call";
    row.opsKey = "0123456789abcdef0123456789abcdef";
    row.protocolTemplateID = "standup";
    row.protocolTemplateSource = "manual";
    row.protocolTemplateAppliedID = "general";
    row.audioPurgedAt = at(1'700'100'000);
    row.captureEvidenceJSON = R"({"version":2})";
    row.protocolLanguage = "German";
    row.protocolLanguageApplied = "English";
    return row;
}

TEST(MeetingRow, EveryColumnRoundTripsWithItsEncoding)
{
    auto database = meetingstest::memoryDatabase();
    ASSERT_TRUE(database);
    const MeetingRow written = everyFieldSet();
    ASSERT_TRUE(database->queue().write([&](Connection& c) { return written.insert(c); }));
    EXPECT_EQ(readAll<MeetingRow>(*database, "SELECT * FROM meeting").value(), std::vector<MeetingRow> {written});
    EXPECT_EQ(
        rows(*database, "SELECT started_at, completed_at, languages, warnings, origin, protocol_stale FROM meeting"),
        Table({{"2023-11-14 22:13:20.000", "2023-11-14 23:13:20.123", R"(["en","de"])",
                R"(["Diarization failed. Speakers not identified"])", "imported_sidecar", "1"}}));

    // An update writes every column: absent values become NULL, empty lists '[]'.
    MeetingRow cleared = meetingstest::meeting("ID-1", "slug-1");
    cleared.workspaceID = written.workspaceID;
    ASSERT_EQ(database->queue().write([&](Connection& c) { return cleared.update(c); }), true);
    EXPECT_EQ(rows(*database, "SELECT warnings, languages, title_auto, audio_purged_at FROM meeting"),
              Table({{"[]", "NULL", "NULL", "NULL"}}));
    EXPECT_EQ(readAll<MeetingRow>(*database, "SELECT * FROM meeting").value(), std::vector<MeetingRow> {cleared});
    EXPECT_EQ(database->queue().write([&](Connection& c) {
        MeetingRow missing = cleared;
        missing.id = "nobody";
        return missing.update(c);
    }),
              false);
}

TEST(MeetingRow, ReadingRefusesWhatDoesNotDecode)
{
    auto database = meetingstest::memoryDatabase();
    ASSERT_TRUE(database);
    const std::string insert = "INSERT INTO meeting (id, slug, title, started_at, origin, created_at, updated_at) ";
    struct Case {
        const char* name;
        std::string values;
        std::string afterwards;
        bool readable;
    };
    const Case cases[] = {
        {"a date without time is midnight UTC",
         "VALUES ('a', 'a', 't', '2025-03-07', 'pipeline', '1970-01-01', '1970-01-01 00:00')", "", true},
        {"T and zone forms",
         "VALUES ('c', 'c', 't', '2025-03-07T01:00:00+01:00', 'record_only', '1970-01-01', '1970-01-01 00:00')", "",
         true},
        {"unknown origin", "VALUES ('d', 'd', 't', '2025-03-07', 'teleported', '1970-01-01', '1970-01-01 00:00')", "",
         false},
        {"a time of day alone", "VALUES ('e', 'e', 't', '14:05:09', 'pipeline', '1970-01-01', '1970-01-01 00:00')", "",
         false},
        {"warnings that are not a JSON list",
         "VALUES ('f', 'f', 't', '2025-03-07', 'pipeline', '1970-01-01', '1970-01-01 00:00')",
         "UPDATE meeting SET warnings = '{'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meetingstest::exec(*database, "DELETE FROM meeting");
        meetingstest::exec(*database, insert + c.values);
        if (!c.afterwards.empty()) {
            meetingstest::exec(*database, c.afterwards);
        }
        const auto read = readAll<MeetingRow>(*database, "SELECT * FROM meeting");
        ASSERT_EQ(read.has_value(), c.readable) << (read ? "" : read.error().detail);
        if (read) {
            EXPECT_EQ(read->front().startedAt, at(1'741'305'600));
            EXPECT_EQ(read->front().createdAt, at(0));
            EXPECT_EQ(read->front().updatedAt, at(0));
        } else {
            EXPECT_EQ(read.error().kind, DatabaseError::Kind::decode);
        }
    }
}

TEST(ArtifactRow, KindsAndTheSealedHeaderColumns)
{
    auto database = meetingstest::memoryDatabase();
    ASSERT_TRUE(database);
    ASSERT_TRUE(database->upsert(meetingstest::meeting("M", "m"), {}, {}, {}, {}, {}, std::nullopt));
    meetingstest::exec(*database, "INSERT INTO artifact (meeting_id, kind, rel_path) VALUES ('M', 'app_raw', 'a.wav')");
    EXPECT_EQ(readAll<ArtifactRow>(*database, "SELECT * FROM artifact").value().front().kind, ArtifactKind::appRaw);
    meetingstest::exec(*database, "INSERT INTO artifact (meeting_id, kind, rel_path) VALUES ('M', 'video', 'v.mp4')");
    EXPECT_FALSE(readAll<ArtifactRow>(*database, "SELECT * FROM artifact"));

    EXPECT_FALSE(derivedArtifactKinds().contains(ArtifactKind::mix));
    EXPECT_FALSE(derivedArtifactKinds().contains(ArtifactKind::protocolMD));
    EXPECT_EQ(derivedArtifactKinds().size(), 4u);
    for (const ArtifactKind kind : allArtifactKinds) {
        EXPECT_EQ(artifactKindFromString(toString(kind)), kind);
    }
    EXPECT_EQ(artifactKindFromString("Mix"), std::nullopt);
}

TEST(ArtifactRow, HeaderIsPresentOnlyWhenAllFourColumnsAreValid)
{
    ArtifactSeal header;
    for (std::size_t i = 0; i < header.keyID.size(); ++i) {
        header.keyID[i] = std::uint8_t(0xA0 + i);
    }
    header.nonceBase = {1, 2, 3, 4, 5, 6, 7};
    header.chunkSize = 65'536;
    header.plaintextSize = 1'000'000;

    ArtifactRow sealed {.meetingID = "M", .kind = ArtifactKind::mix, .relPath = "mix.wav"};
    ASSERT_TRUE(sealed.setSeal(header));
    EXPECT_EQ(sealed.keyID, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    EXPECT_EQ(sealed.seal(), header);

    struct Case {
        const char* name;
        std::function<void(ArtifactRow&)> damage;
        bool present;
    };
    const Case cases[] = {
        {"upper-case hex reads too", [](ArtifactRow& r) { r.keyID = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF"; }, true},
        {"a missing column", [](ArtifactRow& r) { r.plaintextSize.reset(); }, false},
        {"30 hex digits", [](ArtifactRow& r) { r.keyID = r.keyID->substr(2); }, false},
        {"odd length", [](ArtifactRow& r) { r.keyID = r.keyID->substr(1); }, false},
        {"not hex", [](ArtifactRow& r) { (*r.keyID)[5] = 'g'; }, false},
        {"six nonce bytes", [](ArtifactRow& r) { r.nonceBase->pop_back(); }, false},
        {"chunk size 0", [](ArtifactRow& r) { r.chunkSize = 0; }, false},
        {"chunk size 2^32 - 1", [](ArtifactRow& r) { r.chunkSize = 4'294'967'295; }, true},
        {"chunk size 2^32", [](ArtifactRow& r) { r.chunkSize = 4'294'967'296; }, false},
        {"negative plaintext size", [](ArtifactRow& r) { r.plaintextSize = -1; }, false},
        {"empty file", [](ArtifactRow& r) { r.plaintextSize = 0; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArtifactRow row = sealed;
        c.damage(row);
        EXPECT_EQ(row.seal().has_value(), c.present);
    }

    header.plaintextSize = std::uint64_t(INT64_MAX) + 1;
    ArtifactRow tooLarge {.meetingID = "M", .kind = ArtifactKind::mix, .relPath = "mix.wav"};
    EXPECT_FALSE(tooLarge.setSeal(header));
    EXPECT_EQ(tooLarge.keyID, std::nullopt);
}

TEST(DetailRows, SegmentsRepairsAndCorrectionsRoundTrip)
{
    auto database = meetingstest::memoryDatabase();
    ASSERT_TRUE(database);
    ASSERT_TRUE(database->upsert(meetingstest::meeting("M", "m"), {}, {}, {}, {}, {}, std::nullopt));
    const TranscriptSourceSegmentRow segment {"M", 0, 1.5, 2.25, "hello", TranscriptSourceTrack::mic};
    const DiarizationSegmentRow span {"M", 0, TranscriptSourceTrack::app, 0.5, 4.0, "S1"};
    const SpeakerProfileRepairRow repair {"R1",         "M",   "{}", SpeakerProfileRepairStatus::pending,
                                          std::nullopt, at(5), at(6)};
    const TranscriptCorrectionRow correction {
        "C1", "M", 0, std::nullopt, std::nullopt, TranscriptCorrectionOrigin::manual, "teh", "the", 0, 3, 0, 3, at(7)};
    ASSERT_TRUE(database->queue().write([&](Connection& c) -> std::expected<void, DatabaseError> {
        for (const auto& step : {segment.insert(c), span.insert(c), repair.insert(c),
                                 meetingstest::turn("M", 0, "A", "the").insert(c), correction.insert(c)}) {
            if (!step) {
                return step;
            }
        }
        return {};
    }));
    EXPECT_EQ(readAll<TranscriptSourceSegmentRow>(*database, "SELECT * FROM transcript_source_segment").value(),
              std::vector {segment});
    EXPECT_EQ(readAll<DiarizationSegmentRow>(*database, "SELECT * FROM diarization_segment").value(),
              std::vector {span});
    EXPECT_EQ(readAll<SpeakerProfileRepairRow>(*database, "SELECT * FROM speaker_profile_repair").value(),
              std::vector {repair});
    EXPECT_EQ(readAll<TranscriptCorrectionRow>(*database, "SELECT * FROM transcript_correction").value(),
              std::vector {correction});

    SpeakerProfileRepairRow failed = repair;
    failed.status = SpeakerProfileRepairStatus::failed;
    failed.lastError = "no audio";
    ASSERT_TRUE(database->queue().write([&](Connection& c) { return failed.save(c); }));
    ASSERT_TRUE(database->queue().write([&](Connection& c) { return repair.save(c); }));
    EXPECT_EQ(rows(*database, "SELECT status, last_error FROM speaker_profile_repair"), Table({{"pending", "NULL"}}));

    meetingstest::exec(*database, "UPDATE transcript_source_segment SET source_track = 'stereo'");
    EXPECT_FALSE(readAll<TranscriptSourceSegmentRow>(*database, "SELECT * FROM transcript_source_segment"));
    meetingstest::exec(*database, "UPDATE speaker_profile_repair SET status = 'done'");
    EXPECT_FALSE(readAll<SpeakerProfileRepairRow>(*database, "SELECT * FROM speaker_profile_repair"));
}

TEST(Float32Vector, LittleEndianBinary32WithoutHeader)
{
    const SqlBlob encoded = Float32Vector::encode(std::vector<float> {1.0f, -2.5f});
    EXPECT_EQ(encoded.bytes, (std::vector<std::uint8_t> {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0}));
    EXPECT_EQ(Float32Vector::decode(encoded), (std::vector<float> {1.0f, -2.5f}));
    EXPECT_TRUE(Float32Vector::encode(std::vector<float> {}).bytes.empty());
    for (const std::size_t size : {5u, 6u, 7u}) {
        EXPECT_TRUE(Float32Vector::decode(SqlBlob {std::vector<std::uint8_t>(size, 1)}).empty()) << size;
    }
    EXPECT_EQ(Float32Vector::decode(SqlBlob {std::vector<std::uint8_t>(8, 0)}).size(), 2u);
    const std::vector<float> special = {std::numeric_limits<float>::infinity(),
                                        std::numeric_limits<float>::quiet_NaN()};
    const auto back = Float32Vector::decode(Float32Vector::encode(special));
    EXPECT_TRUE(std::isinf(back[0]) && std::isnan(back[1]));
}

}  // namespace
