#include "Meetings/Database/MeetingFileBasename.h"
#include "Meetings/Database/SummaryTimestampLinks.h"
#include "Meetings/Database/TextTrimming.h"
#include "MeetingsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using meetingstest::at;
using meetingstest::file;
using meetingstest::meeting;
using meetingstest::Table;
using Source = CaptureEvidence::Source;

CaptureEvidence evidenceFor(std::optional<QUuid> session, int version = 2)
{
    CaptureEvidence evidence;
    evidence.version = version;
    evidence.expected = {Source::app, Source::mic};
    evidence.retained = {Source::mic};
    evidence.sessionID = session;
    return evidence;
}

SealedArtifactHeader header(std::uint8_t first)
{
    SealedArtifactHeader seal;
    for (std::size_t i = 0; i < seal.keyID.size(); ++i) {
        seal.keyID[i] = std::uint8_t(first + i);
    }
    seal.nonceBase.fill(0xAB);
    seal.chunkSize = 65'536;
    seal.plaintextSize = 123'456;
    return seal;
}

class CaptureFiles : public meetingstest::DatabaseTest {
protected:
    void setEvidenceText(const std::string& id, const std::optional<std::string>& json)
    {
        ASSERT_TRUE(database->queue().write([&](Connection& connection) {
            return connection.run("UPDATE meeting SET capture_evidence_json = ? WHERE id = ?",
                                  {json ? SqlValue {*json} : SqlValue {SqlNull {}}, id});
        }));
    }
    Table filesOf(const std::string& id)
    {
        return query("SELECT kind, rel_path, key_id, chunk_size, plaintext_size, destination_id FROM artifact"
                     " WHERE meeting_id = ? ORDER BY kind, rel_path",
                     {id});
    }
};

TEST_F(CaptureFiles, TheSessionIsFoundOnlyInReadableEvidence)
{
    const QUuid session = QUuid::createUuid();
    add(meeting("V3", "v3"));
    // Version 3 names the session but is not a version this build reads.
    std::string v3 = CaptureEvidenceCodec::encode(evidenceFor(session)).value();
    v3.replace(v3.find("\"version\":2"), 11, "\"version\":3");
    setEvidenceText("V3", v3);
    add(meeting("BAD", "bad"));
    setEvidenceText("BAD", "{not json " + jsonenc::formatUuid(session));
    add(meeting("NONE", "none"));
    MeetingRow first = meeting("FIRST", "first");
    first.setCaptureEvidence(evidenceFor(session));
    add(first);
    MeetingRow second = meeting("SECOND", "second");
    second.setCaptureEvidence(evidenceFor(session));
    add(second);
    MeetingRow noSession = meeting("NOSESSION", "nosession");
    noSession.setCaptureEvidence(evidenceFor(std::nullopt));
    add(noSession);

    EXPECT_EQ(database->meetingForCaptureSession(session).value()->id, "FIRST");
    EXPECT_FALSE(database->meetingForCaptureSession(QUuid::createUuid()).value());
}

TEST_F(CaptureFiles, RepairCandidatesHaveALocalRawAppFileAndNoAppFile)
{
    add(meeting("RAW", "raw"), {file("RAW", ArtifactKind::appRaw, "r/raw.tmp"), file("RAW", ArtifactKind::mic, "r/m")});
    add(meeting("HASAPP", "hasapp"),
        {file("HASAPP", ArtifactKind::appRaw, "r/raw2.tmp"), file("HASAPP", ArtifactKind::app, "r/a.wav", "s3")});
    add(meeting("MOVED", "moved"), {file("MOVED", ArtifactKind::appRaw, "r/raw3.tmp", "s3")});
    add(meeting("PLAIN", "plain"), {file("PLAIN", ArtifactKind::mix, "r/mix.wav")});

    const auto candidates = database->rawAppRepairCandidates().value();
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].meeting.id, "RAW");
    EXPECT_EQ(candidates[0].artifacts.size(), 2u) << "with its complete file list";
}

TEST_F(CaptureFiles, RegisteringStoredFilesReplacesEveryRowOfTheirKinds)
{
    add(meeting("M", "m"), {file("M", ArtifactKind::app, "r/old_app.wav", "s3"), file("M", ArtifactKind::mic, "r/mic.wav"),
                            file("M", ArtifactKind::appRaw, "r/raw.tmp")});
    CaptureEvidence older = evidenceFor(std::nullopt);
    older.failures = {{Source::app, CaptureEvidence::FailureKind::write, 1.0, 2.0}};
    ASSERT_TRUE(database->updateCaptureEvidence("M", older));
    const std::string updatedBefore = query("SELECT updated_at FROM meeting")[0][0];

    RecordingStoreIngested rebuilt;
    rebuilt.files = {{ArtifactKind::app, "r/first_app.wav", std::nullopt},
                     {ArtifactKind::app, "r/new_app.wav.sealed", header(0x00)},
                     {ArtifactKind::mix, "r/mix.wav", std::nullopt}};
    const CaptureEvidence newer = evidenceFor(QUuid::createUuid());
    ASSERT_TRUE(database->registerRawAppRepair("M", rebuilt, newer));

    // The last file of a kind wins; an offloaded app row goes too; other kinds stay.
    EXPECT_EQ(filesOf("M"), Table({{"app", "r/new_app.wav.sealed", "000102030405060708090a0b0c0d0e0f", "65536", "123456",
                                    "NULL"},
                                   {"app_raw", "r/raw.tmp", "NULL", "NULL", "NULL", "NULL"},
                                   {"mic", "r/mic.wav", "NULL", "NULL", "NULL", "NULL"},
                                   {"mix", "r/mix.wav", "NULL", "NULL", "NULL", "NULL"}}));
    const MeetingRow after = database->meetingByID("M").value().value();
    EXPECT_EQ(after.captureEvidence(), newer.preservingHistory(older));
    EXPECT_EQ(query("SELECT updated_at FROM meeting")[0][0], updatedBefore) << "evidence changes keep updated_at";

    // An unknown meeting: nothing is written, and that is no error.
    ASSERT_TRUE(database->registerRawAppRepair("missing", rebuilt, newer));
    ASSERT_TRUE(database->updateCaptureEvidence("missing", newer));
    EXPECT_EQ(query("SELECT COUNT(*) FROM artifact WHERE meeting_id = 'missing'"), Table({{"0"}}));
}

TEST_F(CaptureFiles, EvidenceMergesWithReadableHistoryOnly)
{
    const CaptureEvidence newer = evidenceFor(QUuid::createUuid(), 1);
    struct Case {
        const char* name;
        std::optional<std::string> stored;
    };
    const Case cases[] = {{"NULL evidence", std::nullopt}, {"unreadable evidence", std::string("[1, 2")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM meeting");
        add(meeting("M", "m"));
        setEvidenceText("M", c.stored);
        ASSERT_TRUE(database->updateCaptureEvidence("M", newer));
        EXPECT_EQ(database->meetingByID("M").value()->captureEvidenceJSON, CaptureEvidenceCodec::encode(newer));
    }
}

TEST_F(CaptureFiles, StoredFileJsonKeepsTheSealOnlyForSealedFiles)
{
    const RecordingStoreIngested::File plain {ArtifactKind::mic, "recordings/x_mic.wav", std::nullopt};
    const RecordingStoreIngested::File sealed {ArtifactKind::mix, "recordings/x_mix.wav.sealed", header(7)};
    EXPECT_FALSE(plain.toJson().contains("seal"));
    EXPECT_EQ(RecordingStoreIngested::File::fromJson(plain.toJson()), plain);
    EXPECT_EQ(RecordingStoreIngested::File::fromJson(sealed.toJson()), sealed);
    nlohmann::json withNull = plain.toJson();
    withNull["seal"] = nullptr;
    EXPECT_EQ(RecordingStoreIngested::File::fromJson(withNull), plain);
    EXPECT_EQ(sealedArtifactHeader(sealed.artifactRow("M").value()), sealed.seal) << "the row keeps the whole header";
    EXPECT_FALSE(sealedArtifactHeader(plain.artifactRow("M").value()));
    SealedArtifactHeader huge = header(0);
    huge.plaintextSize = std::uint64_t(INT64_MAX) + 1;
    EXPECT_FALSE((RecordingStoreIngested::File {ArtifactKind::mix, "x", huge}.artifactRow("M")))
        << "a size the signed column cannot hold is refused, not wrapped";
    EXPECT_FALSE(RecordingStoreIngested::File::fromJson({{"kind", "video"}, {"relPath", "x"}}));
    EXPECT_FALSE(RecordingStoreIngested::File::fromJson({{"kind", "mix"}, {"relPath", "x"}, {"seal", {{"keyID", "?"}}}}));
}

// --- Record-only meetings --------------------------------------------------------------------

class RecordOnlyMeetings : public meetingstest::DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        previousTZ = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
        ::setenv("TZ", "UTC", 1);  // the slug's stamp is local time
        ::tzset();
    }
    void TearDown() override
    {
        if (previousTZ) {
            ::setenv("TZ", previousTZ->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    std::optional<std::string> previousTZ;
};

TEST_F(RecordOnlyMeetings, UpperCaseIdLowerCaseShortIdAndEveryFieldSet)
{
    const QUuid id("{3f2a9c1d-0b4e-4c7a-9d2e-1234567890ab}");
    const CaptureEvidence evidence = evidenceFor(QUuid::createUuid());
    const std::vector<RecordingStoreIngested::File> files = {
        {ArtifactKind::mic, "recordings/r_mic.wav", std::nullopt},
        {ArtifactKind::mix, "recordings/r_mix.wav.sealed", header(1)}};
    const auto start = at(1'709'649'000);  // 2024-03-05 14:30:00 UTC
    const auto slug = database->upsertRecordOnlyMeeting({"Weekly Sync!", "Zoom"}, {start, start + std::chrono::minutes(5)},
                                                        files, WorkspaceID {"work"}, evidence, MeetingOrigin::recordOnly,
                                                        id, at(1'709'700'000));
    ASSERT_TRUE(slug) << slug.error();
    EXPECT_EQ(*slug, "20240305_1430_weekly_sync_3f2a9c1d");

    const MeetingRow row = database->meetingBySlug(*slug).value().value();
    EXPECT_EQ(row.id, "3F2A9C1D-0B4E-4C7A-9D2E-1234567890AB");
    EXPECT_EQ(row.title, "Weekly Sync!");
    EXPECT_EQ(row.appName, "Zoom");
    EXPECT_EQ(row.completedAt, start + std::chrono::minutes(5));
    EXPECT_EQ(row.durationSeconds, 300.0);
    EXPECT_EQ(row.origin, MeetingOrigin::recordOnly);
    EXPECT_EQ(row.workspaceID, "work");
    EXPECT_EQ(row.captureEvidence(), evidence);
    EXPECT_FALSE(row.transcriptMD);
    EXPECT_FALSE(row.protocolMD);
    EXPECT_EQ(row.createdAt, at(1'709'700'000));
    EXPECT_EQ(query("SELECT kind, rel_path, key_id IS NOT NULL FROM artifact ORDER BY kind"),
              Table({{"mic", "recordings/r_mic.wav", "0"}, {"mix", "recordings/r_mix.wav.sealed", "1"}}));
}

TEST_F(RecordOnlyMeetings, NoDurationForAnEmptyOrBackwardsSpanAndNoEvidenceIsNull)
{
    const auto start = at(1'709'649'000);
    struct Case {
        const char* name;
        jsonenc::Timestamp stop;
    };
    const Case cases[] = {{"same instant", start}, {"stop before start", start - std::chrono::seconds(3)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid id = QUuid::createUuid();
        const auto slug = database->upsertRecordOnlyMeeting({"Recovered Recording", "Unknown"}, {start, c.stop}, {},
                                                            WorkspaceID::personal(), std::nullopt,
                                                            MeetingOrigin::pipeline, id, start);
        ASSERT_TRUE(slug);
        const MeetingRow row = database->meetingBySlug(*slug).value().value();
        EXPECT_FALSE(row.durationSeconds);
        EXPECT_FALSE(row.captureEvidenceJSON);
        EXPECT_EQ(row.origin, MeetingOrigin::pipeline);
        EXPECT_TRUE(database->artifacts(row.id).value().empty());
        const auto listed = meetingstest::idsOf(database->allMeetings(WorkspaceID::personal()).value());
        EXPECT_NE(std::ranges::find(listed, row.id), listed.end()) << "still listed";
    }
}

TEST(MeetingFileBasename, TitlesBecomeSlugsWithoutLeadingStamps)
{
    struct Case {
        const char* title;
        const char* slugPart;
    };
    const Case cases[] = {
        {"Weekly Sync", "weekly_sync"},
        {"20240305_1430_20240101_090000_Notes", "notes"},  // every leading stamp goes, in any mix
        {"20240305_1430_", "20240305_1430_"},  // nothing but a stamp: the title stays
        {"Ünïcode Straße 東京", "ünïcode_straße_東京"},
        {"!?. ,;", "_"},  // the space became "_" before the rest was dropped
        {"!?.,;", "meeting"},
        {"tab\there", "tabhere"},  // only spaces become "_"
        {"a-b_c", "a-b_c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string expected = std::string(c.slugPart);
        const std::string name = MeetingFileBasename::basename(c.title, at(0), "");
        EXPECT_EQ(name.substr(std::string("yyyyMMdd_HHmm_").size()), expected);
    }
    EXPECT_EQ(MeetingFileBasename::basename("x", at(0), "").size(), std::string("19700101_0000_x").size());
}

TEST(MeetingFileBasename, LongTitlesAreCutBetweenCharactersSoTheFileNameFits)
{
    // "yyyyMMdd_HHmm_" + slug + "_3f2a9c1d" + ".md" within 255 bytes leaves 229 for the slug.
    const struct {
        std::string title;
        std::size_t slugBytes;
    } cases[] = {
        {std::string(400, 'a'), 229},
        {std::string(228, 'a') + "\u00e4\u00e4", 228},  // a two-byte letter straddles the limit
        {"\u6771" + std::string(300, 'b'), 229},
        {std::string(228, 'e') + "e\u0301zzzz", 228},  // an accent is not torn from its letter
        {std::string(229, 'c'), 229},
    };
    for (const auto& c : cases) {
        const std::string name = MeetingFileBasename::basename(c.title, at(0), "3f2a9c1d");
        SCOPED_TRACE(c.slugBytes);
        ASSERT_TRUE(name.ends_with("_3f2a9c1d"));
        const std::string slug = name.substr(14, name.size() - 14 - 9);
        EXPECT_EQ(slug.size(), c.slugBytes);
        EXPECT_TRUE(texttrim::isValidUtf8(slug));
        EXPECT_TRUE(std::string(c.title).starts_with(slug));
    }
    EXPECT_EQ(MeetingFileBasename::basename(std::string(229, 'c'), at(0), "3f2a9c1d").size() + 3, 255u);
}

TEST(SummaryTimestampLinks, StampsOfTwoOrThreeParts)
{
    const struct {
        const char* stamp;
        std::optional<int> seconds;
    } cases[] = {
        {"12:31", 751}, {"1:02:03", 3723}, {"01:02:03", 3723}, {"5:09", 309}, {"99:59", 5999},
        {"5:3", std::nullopt}, {"123:00", std::nullopt}, {"12:60", std::nullopt}, {"1:60:00", std::nullopt},
        {"12", std::nullopt}, {"1:2:3:4", std::nullopt}, {"12:3a", std::nullopt}, {":12", std::nullopt},
        {"-1:00", std::nullopt}, {" 1:00", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        EXPECT_EQ(SummaryTimestampLinks::seconds(c.stamp), c.seconds);
    }
}

}  // namespace
