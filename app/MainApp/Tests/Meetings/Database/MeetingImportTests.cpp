#include "MeetingsTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

namespace {

using meetingstest::meeting;
using meetingstest::Table;

SealedArtifactHeader seal()
{
    SealedArtifactHeader header;
    header.keyID.fill(0x11);
    header.nonceBase.fill(0x22);
    header.chunkSize = 65'536;
    header.plaintextSize = 4'096;
    return header;
}

MeetingImport importOf(const std::string& meetingID)
{
    MeetingImport record;
    record.meetingID = meetingID;
    record.job = {{"id", "6C1F0D1E-9F58-4B0B-A1A3-0F7A1F2E3D4C"},
                  {"state", "storing"},
                  {"enqueuedAt", 731'000'000.25},
                  {"deleteOriginals", true}};
    record.stem = "a1b2c3d4e5f60718";
    record.sources = {{ArtifactKind::mix, "/home/me/Calls/Team call #3.m4a", std::nullopt},
                      {ArtifactKind::mic, "/home/me/Calls/mic.wav", std::nullopt}};
    record.deleteOriginals = true;
    return record;
}

class MeetingImports : public meetingstest::DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        add(meeting("M", "m-slug"), {meetingstest::file("M", ArtifactKind::mix, "recordings/earlier_mix.wav")});
    }
    Table files() { return query("SELECT kind, rel_path, key_id IS NOT NULL FROM artifact ORDER BY kind"); }
};

TEST_F(MeetingImports, EachStepRewritesTheRecordAndRegistersTheCopiesSoFar)
{
    MeetingImport record = importOf("M");
    ASSERT_TRUE(database->saveImport(record));
    EXPECT_EQ(files(), Table({{"mix", "recordings/earlier_mix.wav", "0"}})) << "no copies yet: files untouched";
    EXPECT_EQ(database->incompleteImportIDs().value(), std::set<std::string> {"M"});

    record.sources[0].file = RecordingStoreIngested::File {ArtifactKind::mix, "recordings/s_mix.wav.sealed", seal()};
    ASSERT_TRUE(database->saveImport(record));
    ASSERT_TRUE(database->saveImport(record));
    EXPECT_EQ(files(), Table({{"mix", "recordings/s_mix.wav.sealed", "1"}}));

    record.sources[1].file = RecordingStoreIngested::File {ArtifactKind::mic, "recordings/s_mic.wav", std::nullopt};
    record.ready = true;
    record.deleteOriginals = false;
    ASSERT_TRUE(database->saveImport(record));
    EXPECT_EQ(files(), Table({{"mic", "recordings/s_mic.wav", "0"}, {"mix", "recordings/s_mix.wav.sealed", "1"}}));
    EXPECT_EQ(query("SELECT COUNT(*) FROM meeting_import"), Table({{"1"}}));
    EXPECT_EQ(database->imports().value(), std::vector<MeetingImport> {record});
    EXPECT_EQ(database->pendingImport("m-slug").value(), record);
    EXPECT_TRUE(database->incompleteImportIDs().value().empty()) << "a ready import is complete";
}

TEST_F(MeetingImports, LookupsRemovalAndTheMeetingsLifetime)
{
    EXPECT_FALSE(database->pendingImport("m-slug").value());
    EXPECT_FALSE(database->pendingImport("unknown").value());
    ASSERT_TRUE(database->removeImport("M")) << "removing what is not there is no error";

    MeetingImport unwritable = importOf("M");
    unwritable.stem = "\xff\xfe";  // not UTF-8: refused before anything is written
    const auto refused = database->saveImport(unwritable);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, MeetingsDatabaseError::Kind::unencodableImport);
    EXPECT_TRUE(database->imports().value().empty());

    const auto orphan = database->saveImport(importOf("no-such-meeting"));
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().kind, MeetingsDatabaseError::Kind::database);

    ASSERT_TRUE(database->saveImport(importOf("M")));
    ASSERT_TRUE(database->removeImport("M"));
    EXPECT_TRUE(database->imports().value().empty());

    ASSERT_TRUE(database->saveImport(importOf("M")));
    sql("DELETE FROM meeting WHERE id = 'M'");
    EXPECT_TRUE(database->imports().value().empty()) << "the import goes with its meeting";
}

TEST_F(MeetingImports, ADamagedRecordFailsEveryReadThatMeetsIt)
{
    ASSERT_TRUE(database->saveImport(importOf("M")));
    sql("UPDATE meeting_import SET payload_json = '{\"meetingID\":\"M\"}'");
    const auto kindOf = [](const auto& result) {
        return result ? std::optional<MeetingsDatabaseError::Kind>() : std::optional(result.error().kind);
    };
    const auto undecodable = std::optional(MeetingsDatabaseError::Kind::undecodableImport);
    EXPECT_EQ(kindOf(database->imports()), undecodable);
    EXPECT_EQ(kindOf(database->incompleteImportIDs()), undecodable);
    EXPECT_EQ(kindOf(database->pendingImport("m-slug")), undecodable);
}

TEST(MeetingImportCodec, DocumentFormAndRequiredKeys)
{
    MeetingImport record = importOf("M");
    record.sources[0].file = RecordingStoreIngested::File {ArtifactKind::mix, "recordings/s_mix.wav", std::nullopt};
    const std::string text = MeetingImportCodec::encode(record).value();
    const nlohmann::json document = nlohmann::json::parse(text);
    EXPECT_EQ(document["sources"][0]["url"], "file:///home/me/Calls/Team%20call%20%233.m4a");
    EXPECT_EQ(document["sources"][0]["file"], (nlohmann::json {{"kind", "mix"}, {"relPath", "recordings/s_mix.wav"}}));
    EXPECT_FALSE(document["sources"][1].contains("file"));
    EXPECT_EQ(document["job"], record.job);
    EXPECT_EQ(MeetingImportCodec::decode(text).value(), record);

    // Apple's writers escape "/" and may order keys as they like.
    const std::string escaped = R"({"ready":false,"stem":"s","deleteOriginals":false,"job":{},"meetingID":"M",)"
                                R"("sources":[{"url":"file:\/\/\/tmp\/a.wav","kind":"app"}]})";
    EXPECT_EQ(MeetingImportCodec::decode(escaped).value().sources[0].url, std::filesystem::path("/tmp/a.wav"));

    for (const char* key : {"meetingID", "job", "stem", "sources", "ready", "deleteOriginals"}) {
        SCOPED_TRACE(key);
        nlohmann::json missing = document;
        missing.erase(key);
        EXPECT_FALSE(MeetingImportCodec::decode(missing.dump()));
    }
    nlohmann::json noURL = document;
    noURL["sources"][1].erase("url");
    EXPECT_FALSE(MeetingImportCodec::decode(noURL.dump()));
}

TEST(MeetingImportRestart, PendingImportsSurviveClosingAndReopeningTheDatabase)
{
    TemporaryFolder folder;
    const auto path = folder / "meetings.sqlite";
    MeetingImport record = importOf("M");
    record.sources[0].file = RecordingStoreIngested::File {ArtifactKind::mix, "recordings/s_mix.wav.sealed", seal()};
    {
        auto database = MeetingsDatabase::open(path, nullptr).value();
        ASSERT_TRUE(database->upsert(meeting("M", "m-slug"), {}, {}, {}, {}, {}, std::nullopt));
        ASSERT_TRUE(database->saveImport(record));
    }
    auto reopened = MeetingsDatabase::open(path, nullptr).value();
    EXPECT_EQ(reopened->imports().value(), std::vector<MeetingImport> {record});
    EXPECT_EQ(reopened->incompleteImportIDs().value(), std::set<std::string> {"M"});
    const auto files = reopened->artifacts("M").value();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].seal(), (ArtifactSeal {seal().keyID, seal().nonceBase, 65'536, 4'096}));
}

}  // namespace
