#include "MeetingsTestSupport.h"
#include "TemporaryFolder.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

using meetingstest::rows;
using meetingstest::Table;

mode_t modeOf(const std::filesystem::path& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 0777;
}

std::string firstBytes(const std::filesystem::path& path, std::size_t count)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), std::streamsize(count));
    bytes.resize(std::size_t(in.gcount()));
    return bytes;
}

MeetingsDatabase::DatabaseKey keyOf(std::uint8_t seed)
{
    MeetingsDatabase::DatabaseKey key {};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = std::uint8_t(seed + i * 7);
    }
    return key;
}

TEST(MeetingsDatabaseOpen, CreatesFoldersAndAnOwnerOnlyFileWithItsCompanions)
{
    TemporaryFolder folder;
    const auto path = folder / "data" / "nested" / "vault.sqlite";
    const mode_t previous = ::umask(022);  // the application runs with 077; prove the file does not rely on it
    auto database = MeetingsDatabase::open(path, nullptr);
    ::umask(previous);
    ASSERT_TRUE(database) << database.error().database.detail;
    ASSERT_TRUE(database.value()->upsert(meetingstest::meeting("M", "m"), {}, {}, {}, {}, {}, std::nullopt));
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        const std::filesystem::path file = path.string() + suffix;
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(modeOf(file), 0600u);
    }
    EXPECT_EQ(rows(**database, "PRAGMA journal_mode"), Table({{"wal"}}));
    EXPECT_EQ(rows(**database, "PRAGMA foreign_keys"), Table({{"1"}}));
    EXPECT_EQ(rows(**database, "PRAGMA legacy_alter_table"), Table({{"1"}}));
    EXPECT_EQ(rows(**database, "PRAGMA busy_timeout"), Table({{"0"}}));
}

TEST(MeetingsDatabaseOpen, ReopeningMigratesNothingAndResynchronisesTemplates)
{
    TemporaryFolder folder;
    const auto path = folder / "meetings.sqlite";
    {
        auto database = MeetingsDatabase::open(path, nullptr);
        ASSERT_TRUE(database);
        ASSERT_TRUE(database.value()->upsert(meetingstest::meeting("M", "m"), {}, {}, {}, {}, {}, std::nullopt));
        meetingstest::exec(**database, "UPDATE protocol_template SET name = 'Daily' WHERE id = 'standup';"
                                       "UPDATE workspace SET name = 'Mine'");
    }
    auto reopened = MeetingsDatabase::open(path, nullptr);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(rows(**reopened, "SELECT name FROM protocol_template WHERE id = 'standup'"), Table({{"Standup"}}));
    EXPECT_EQ(rows(**reopened, "SELECT name FROM workspace"), Table({{"Mine"}})) << "v18 did not run again";
    EXPECT_EQ(rows(**reopened, "SELECT COUNT(*) FROM schema_migrations"), Table({{"38"}}));
    EXPECT_EQ(rows(**reopened, "SELECT id FROM meeting"), Table({{"M"}}));
}

TEST(MeetingsDatabaseOpen, OnlyTheRightKeyOpensAnEncryptedFile)
{
    TemporaryFolder folder;
    const auto vault = folder / "vault.sqlite";
    const auto plain = folder / "meetings.sqlite";
    const auto key = keyOf(1);
    const auto otherKey = keyOf(2);
    {
        auto encrypted = MeetingsDatabase::open(vault, &key);
        ASSERT_TRUE(encrypted);
        ASSERT_TRUE(encrypted.value()->upsert(meetingstest::meeting("M", "m", "Secret plans"), {}, {}, {}, {}, {},
                                              std::nullopt));
        ASSERT_TRUE(MeetingsDatabase::open(plain, nullptr));
    }
    EXPECT_NE(firstBytes(vault, 16), std::string("SQLite format 3\0", 16)) << "the file is encrypted";
    EXPECT_EQ(firstBytes(plain, 16), std::string("SQLite format 3\0", 16));

    auto reopened = MeetingsDatabase::open(vault, &key);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(rows(**reopened, "SELECT title FROM meeting"), Table({{"Secret plans"}}));
    reopened->reset();

    struct Case {
        const char* name;
        std::filesystem::path path;
        const MeetingsDatabase::DatabaseKey* key;
    };
    const Case refused[] = {
        {"another key", vault, &otherKey},
        {"no key for the vault", vault, nullptr},
        {"a key for a plaintext file", plain, &key},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const auto opened = MeetingsDatabase::open(c.path, c.key);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, MeetingsDatabaseError::Kind::database);
        EXPECT_EQ(opened.error().database.kind, DatabaseError::Kind::notADatabase);
    }
}

TEST(MeetingsDatabaseOpen, InMemoryDatabasesAreSeparate)
{
    auto first = meetingstest::memoryDatabase();
    auto second = meetingstest::memoryDatabase();
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->upsert(meetingstest::meeting("M", "m"), {}, {}, {}, {}, {}, std::nullopt));
    EXPECT_EQ(rows(*first, "SELECT COUNT(*) FROM meeting"), Table({{"1"}}));
    EXPECT_EQ(rows(*second, "SELECT COUNT(*) FROM meeting"), Table({{"0"}}));
    EXPECT_EQ(rows(*second, "PRAGMA journal_mode"), Table({{"memory"}}));
}

// An independent reader: Debian's sqlite3 tool checks a plaintext copy of an encrypted vault.
TEST(MeetingsDatabaseOpen, PlaintextExportPassesTheSqlite3ToolsChecks)
{
    if (!std::filesystem::exists("/usr/bin/sqlite3")) {
        GTEST_SKIP() << "Debian's sqlite3 is not installed (scripts/bootstrap installs it)";
    }
    TemporaryFolder folder;
    const auto key = keyOf(9);
    auto database = MeetingsDatabase::open(folder / "vault.sqlite", &key);
    ASSERT_TRUE(database);
    for (int m = 0; m < 3; ++m) {
        const std::string id = "M" + std::to_string(m);
        MeetingRow meeting = meetingstest::meeting(id, "slug-" + id, "Budget review " + std::to_string(m));
        meeting.protocolMD = "Decisions about the budget.";
        ArtifactRow file {.meetingID = id, .kind = ArtifactKind::mix, .relPath = id + "/mix.wav"};
        OutputProvenance provenance;
        provenance.contentKind = OutputContentKind::summary;
        ASSERT_TRUE(database.value()->upsert(meeting, {file}, {meetingstest::turn(id, 0, "Anna", "Over budget")}, {},
                                             {}, {}, std::vector {provenance}));
    }
    const auto exported = (folder / "plain.sqlite").string();
    const auto done =
        database.value()->queue().withConnection([&](Connection& c) -> std::expected<void, DatabaseError> {
            for (const std::string& sql :
                 {"ATTACH DATABASE '" + exported + "' AS plain KEY ''", std::string("SELECT sqlcipher_export('plain')"),
                  std::string("DETACH DATABASE plain")}) {
                if (const auto step = c.scalar(sql); !step) {
                    return std::unexpected(step.error());
                }
            }
            return {};
        });
    ASSERT_TRUE(done) << done.error().detail;

    QProcess tool;
    tool.start("/usr/bin/sqlite3", {QString::fromStdString(exported),
                                    "PRAGMA integrity_check; PRAGMA foreign_key_check; "
                                    "SELECT COUNT(*) FROM meeting_search WHERE meeting_search MATCH 'budget';"
                                    "SELECT COUNT(*) FROM schema_migrations;"});
    ASSERT_TRUE(tool.waitForFinished(30'000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    // "ok", no foreign-key violation rows, 9 matches (titles, summaries and turns), 37 migrations.
    EXPECT_EQ(tool.readAllStandardOutput().toStdString(), "ok\n9\n38\n");
}

}  // namespace
