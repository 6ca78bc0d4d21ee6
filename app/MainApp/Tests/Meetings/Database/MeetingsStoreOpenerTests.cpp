#include "LogCapture.h"
#include "Meetings/Database/MeetingsStoreOpener.h"
#include "MeetingsTestSupport.h"
#include "TemporaryFolder.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace {

using meetingstest::rows;
using meetingstest::Table;
using Kind = MeetingsStoreOpenResult::Kind;
using Step = MeetingsVaultMigrator::Step;

const std::string plaintextHeader("SQLite format 3\0", 16);

VaultDatabaseKey vaultKeyOf(std::uint8_t seed)
{
    std::array<std::uint8_t, 32> bytes {};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = std::uint8_t(seed * 31 + i * 7);
    }
    return VaultDatabaseKey(bytes);
}

std::string hexOf(const VaultDatabaseKey& key)
{
    const std::string literal = key.sqlcipherLiteral();  // x'…'
    return literal.substr(2, 64);
}

std::string contents(const std::filesystem::path& path, std::size_t limit = std::string::npos)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.substr(0, limit);
}

// The opener's own log lines.
class StoreLog : public meetingstest::LogCapture {
public:
    StoreLog()
        : LogCapture("com.tallyhollow.MeetingsStore")
    {
    }
    std::vector<std::string> captured() const { return lines(); }
};

class MeetingsStoreOpening : public ::testing::Test {
protected:
    void SetUp() override { layout = {folder / "meetings.sqlite", folder / "vault.sqlite", folder / "vault.sqlite.migrating"}; }

    static void TearDownTestSuite() { templates().reset(); }

    // A plaintext database with meetings, turns, files, a saved voice and search rows. Each size
    // is built once (35 migrations cost many fsyncs) and copied into the test's folder.
    void seedPlaintext(int meetings = 3)
    {
        if (!templates()) {
            templates() = std::make_unique<TemporaryFolder>();
        }
        const auto built = templates()->path() / ("seed-" + std::to_string(meetings) + ".sqlite");
        if (!std::filesystem::exists(built)) {
            buildSeed(built, meetings);
        }
        std::filesystem::copy_file(built, layout.plaintext);
    }
    static void buildSeed(const std::filesystem::path& path, int meetings)
    {
        auto database = MeetingsDatabase::open(path, nullptr).value();
        for (int m = 0; m < meetings; ++m) {
            const std::string id = "M" + std::to_string(m);
            MeetingRow row = meetingstest::meeting(id, "slug-" + id, "Meeting " + std::to_string(m));
            ASSERT_TRUE(database->upsert(row, {meetingstest::file(id, ArtifactKind::mix, id + "_mix.wav")},
                                         {meetingstest::turn(id, 0, "Ann", "hello"), meetingstest::turn(id, 1, "Bo", "hi")},
                                         {}, {}, {}, std::nullopt));
        }
        meetingstest::exec(*database,
                           "INSERT INTO person (id, workspace_id, created_at, basis_type, basis_recorded_at) VALUES"
                           " ('p1', 'personal', '2024-01-01 00:00:00.000', 'consent', '2024-01-01 00:00:00.000');"
                           "INSERT INTO speaker_profile (workspace_id, name, person_id) VALUES ('personal', 'Ann', 'p1')");
    }
    static std::unique_ptr<TemporaryFolder>& templates()
    {
        static std::unique_ptr<TemporaryFolder> folder;
        return folder;
    }
    // The database files in the folder, without their -wal and -shm companions.
    std::set<std::string> databaseFiles() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename().string();
            if (!name.ends_with("-wal") && !name.ends_with("-shm")) {
                names.insert(name);
            }
        }
        return names;
    }
    static Table census(MeetingsDatabase& database)
    {
        return rows(database, "SELECT (SELECT count(*) FROM meeting), (SELECT count(*) FROM transcript_turn),"
                              " (SELECT count(*) FROM artifact), (SELECT count(*) FROM speaker_profile),"
                              " (SELECT count(*) FROM meeting_search)");
    }
    MeetingsStoreOpenResult open(const std::optional<VaultDatabaseKey>& key,
                                 const MeetingsVaultMigrator::StepObserver& observer = {})
    {
        return MeetingsStoreOpener::open(layout, key, observer);
    }

    TemporaryFolder folder;
    MeetingsStoreLayout layout;
    const VaultDatabaseKey key = vaultKeyOf(1);
};

TEST_F(MeetingsStoreOpening, AnEmptyFolderGetsTheDatabaseTheKeyCallsFor)
{
    {
        const auto plain = open(std::nullopt);
        EXPECT_EQ(plain.kind(), Kind::opened);
    }
    EXPECT_EQ(databaseFiles(), std::set<std::string> {"meetings.sqlite"});
    std::filesystem::remove(layout.plaintext);

    {
        const auto vault = open(key);
        EXPECT_EQ(vault.kind(), Kind::opened);
        EXPECT_FALSE(vault.database()->isInMemory());
    }
    EXPECT_EQ(databaseFiles(), std::set<std::string> {"vault.sqlite"});
    EXPECT_NE(contents(layout.vault, 16), plaintextHeader);
}

TEST_F(MeetingsStoreOpening, APlaintextDatabaseMovesIntoTheVaultWithEverything)
{
    seedPlaintext();
    const auto result = open(key);
    ASSERT_EQ(result.kind(), Kind::opened);
    EXPECT_EQ(census(*result.database()), Table({{"3", "6", "3", "1", "9"}}));
    EXPECT_EQ(rows(*result.database(), "SELECT title FROM meeting ORDER BY id"),
              Table({{"Meeting 0"}, {"Meeting 1"}, {"Meeting 2"}}));
    EXPECT_EQ(rows(*result.database(), "SELECT meeting_id FROM meeting_search WHERE meeting_search MATCH 'hello' "
                                       "ORDER BY meeting_id"),
              Table({{"M0"}, {"M1"}, {"M2"}}))
        << "the search index works in the copy";
    for (const auto& companion : {layout.plaintext, layout.staging}) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            EXPECT_FALSE(std::filesystem::exists(companion.string() + suffix)) << companion << suffix;
        }
    }
    struct stat info {};
    ASSERT_EQ(::stat(layout.vault.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(contents(layout.vault, 16), plaintextHeader);
}

TEST_F(MeetingsStoreOpening, TheMovedVaultOpensOnlyWithItsKey)
{
    seedPlaintext(1);
    ASSERT_EQ(open(key).kind(), Kind::opened);
    const auto otherKey = vaultKeyOf(2).rawArray();
    EXPECT_FALSE(MeetingsDatabase::open(layout.vault, nullptr));
    EXPECT_FALSE(MeetingsDatabase::open(layout.vault, &otherKey));
}

TEST_F(MeetingsStoreOpening, AnEmptyPlaintextDatabaseMigrates)
{
    seedPlaintext(0);
    meetingstest::exec(*MeetingsDatabase::open(layout.plaintext, nullptr).value(), "DELETE FROM speaker_profile");
    const auto result = open(key);
    ASSERT_EQ(result.kind(), Kind::opened);
    EXPECT_EQ(census(*result.database()), Table({{"0", "0", "0", "0", "0"}}));
    EXPECT_EQ(databaseFiles(), std::set<std::string> {"vault.sqlite"});
}

TEST_F(MeetingsStoreOpening, ChangesStillInTheWriteAheadLogAreMigrated)
{
    // A copy taken while the source is open: its last meeting lives only in the -wal file.
    TemporaryFolder live;
    {
        auto source = MeetingsDatabase::open(live / "meetings.sqlite", nullptr).value();
        ASSERT_TRUE(source->upsert(meetingstest::meeting("W", "w", "Only in the log"), {}, {}, {}, {}, {}, std::nullopt));
        ASSERT_GT(std::filesystem::file_size(live / "meetings.sqlite-wal"), 0u);
        std::filesystem::copy_file(live / "meetings.sqlite", layout.plaintext);
        std::filesystem::copy_file(live / "meetings.sqlite-wal", layout.plaintext.string() + "-wal");
    }
    std::optional<bool> logEmptyAfterExport;
    const auto result = open(key, [&](Step step, const MeetingsStoreLayout& at) {
        if (step == Step::exported) {
            const std::filesystem::path wal = at.plaintext.string() + "-wal";
            logEmptyAfterExport = !std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0;
        }
    });
    ASSERT_EQ(result.kind(), Kind::opened);
    EXPECT_EQ(logEmptyAfterExport, true) << "the log is folded into the file before the copy";
    EXPECT_EQ(rows(*result.database(), "SELECT title FROM meeting"), Table({{"Only in the log"}}));
}

TEST(MeetingsStoreOpeningPaths, AnApostropheInTheFolderDoesNotBreakTheAttach)
{
    TemporaryFolder parent;
    const auto folder = parent / "Ann's meetings";
    std::filesystem::create_directory(folder);
    const MeetingsStoreLayout layout {folder / "meetings.sqlite", folder / "vault.sqlite",
                                      folder / "vault.sqlite.migrating"};
    {
        auto source = MeetingsDatabase::open(layout.plaintext, nullptr).value();
        ASSERT_TRUE(source->upsert(meetingstest::meeting("M", "m"), {}, {}, {}, {}, {}, std::nullopt));
    }
    const auto result = MeetingsStoreOpener::open(layout, vaultKeyOf(3));
    ASSERT_EQ(result.kind(), Kind::opened);
    EXPECT_EQ(rows(*result.database(), "SELECT id FROM meeting"), Table({{"M"}}));
    EXPECT_FALSE(std::filesystem::exists(layout.plaintext));
}

TEST_F(MeetingsStoreOpening, AStagingFileFromBeforeIsReplacedNotReused)
{
    seedPlaintext(1);
    {
        std::ofstream(layout.staging) << "left over from an earlier attempt";
    }
    ASSERT_TRUE(MeetingsVaultMigrator::migrate(layout, key));
    EXPECT_EQ(databaseFiles(), std::set<std::string> {"vault.sqlite"});
    const auto rawKey = key.rawArray();
    EXPECT_EQ(census(*MeetingsDatabase::open(layout.vault, &rawKey).value()), Table({{"1", "2", "1", "1", "3"}}));
}

TEST_F(MeetingsStoreOpening, ACopyThatFailsItsCheckLeavesThePlaintextAndNoStagingFile)
{
    seedPlaintext(2);
    StoreLog log;
    const auto result = open(key, [&](Step step, const MeetingsStoreLayout& at) {
        if (step != Step::exported) {
            return;
        }
        // Lose one meeting from the copy, as a faulty export would.
        const auto rawKey = key.rawArray();
        auto queue = DatabaseQueue::open(
            at.staging.string(),
            [&](Connection& c) {
                return MeetingsDatabase::prepareConnection(c, MeetingsDatabase::JournalMode::sqliteDefault, &rawKey);
            },
            "tamper");
        ASSERT_TRUE(queue);
        ASSERT_TRUE((*queue)->write([](Connection& c) { return c.run("DELETE FROM meeting WHERE id = 'M1'"); }));
    });
    EXPECT_EQ(result.kind(), Kind::refused);
    EXPECT_EQ(result.failure(), MeetingsVaultFailure::migrationFailed);
    EXPECT_EQ(databaseFiles(), std::set<std::string> {"meetings.sqlite"});
    EXPECT_EQ(census(*MeetingsDatabase::open(layout.plaintext, nullptr).value()), Table({{"2", "4", "2", "1", "6"}}));
    const auto lines = log.captured();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("vault migration failed: ")) << lines.back();
    EXPECT_NE(lines.back().find("2 meetings, 4 turns, 2 artifacts, 1 profiles, 6 indexed became 1 meetings"),
              std::string::npos)
        << lines.back();
}

TEST_F(MeetingsStoreOpening, RefusalsLeaveEveryFileAsItWas)
{
    {
        const auto rawKey = key.rawArray();
        auto vault = MeetingsDatabase::open(layout.vault, &rawKey).value();
        ASSERT_TRUE(vault->upsert(meetingstest::meeting("V", "v"), {}, {}, {}, {}, {}, std::nullopt));
    }
    seedPlaintext(1);
    {
        std::ofstream(layout.staging) << "staging";
    }
    const std::string vaultBytes = contents(layout.vault);
    const std::string plainBytes = contents(layout.plaintext);

    struct Case {
        const char* name;
        std::optional<VaultDatabaseKey> key;
        MeetingsVaultFailure failure;
    };
    const Case cases[] = {
        {"no key for an existing vault", std::nullopt, MeetingsVaultFailure::keyMissingButVaultExists},
        {"another key", vaultKeyOf(2), MeetingsVaultFailure::vaultUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = open(c.key);
        EXPECT_EQ(result.kind(), Kind::refused);
        EXPECT_EQ(result.failure(), c.failure);
        EXPECT_FALSE(result.database());
        EXPECT_EQ(databaseFiles(), (std::set<std::string> {"meetings.sqlite", "vault.sqlite", "vault.sqlite.migrating"}));
        EXPECT_EQ(contents(layout.vault), vaultBytes);
        EXPECT_EQ(contents(layout.plaintext), plainBytes);
        EXPECT_FALSE(std::filesystem::exists(layout.vault.string() + "-wal")) << "nothing written beside the vault";
    }

    // The right key opens the vault and clears what the migration left beside it.
    const auto opened = open(key);
    ASSERT_EQ(opened.kind(), Kind::opened);
    EXPECT_EQ(rows(*opened.database(), "SELECT id FROM meeting"), Table({{"V"}}));
    EXPECT_EQ(databaseFiles(), std::set<std::string> {"vault.sqlite"});
    EXPECT_FALSE(std::filesystem::exists(layout.plaintext.string() + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(layout.plaintext.string() + "-shm"));
}

TEST_F(MeetingsStoreOpening, WithoutAKeyAnUnfinishedMigrationIsDiscarded)
{
    seedPlaintext(1);
    {
        std::ofstream(layout.staging) << "half a copy";
    }
    StoreLog log;
    const auto result = open(std::nullopt);
    ASSERT_EQ(result.kind(), Kind::opened);
    EXPECT_EQ(databaseFiles(), std::set<std::string> {"meetings.sqlite"});
    EXPECT_EQ(log.captured(), std::vector<std::string> {"discarding an unfinished vault migration"});
}

TEST_F(MeetingsStoreOpening, AFileFromANewerBuildIsRefusedUntouchedInBothModes)
{
    seedPlaintext(1);
    meetingstest::exec(*MeetingsDatabase::open(layout.plaintext, nullptr).value(),
                       "INSERT INTO schema_migrations VALUES ('v99')");
    const std::string bytes = contents(layout.plaintext);

    const auto plain = open(std::nullopt);
    EXPECT_EQ(plain.failure(), MeetingsVaultFailure::archiveFromNewerVersion);
    const auto keyed = open(key);
    EXPECT_EQ(keyed.failure(), MeetingsVaultFailure::migrationFailed);
    EXPECT_EQ(contents(layout.plaintext), bytes);
    EXPECT_EQ(databaseFiles(), std::set<std::string> {"meetings.sqlite"});

    // A vault from a newer build is refused as such, not as unreadable.
    std::filesystem::remove(layout.plaintext);
    {
        const auto rawKey = key.rawArray();
        meetingstest::exec(*MeetingsDatabase::open(layout.vault, &rawKey).value(),
                           "INSERT INTO schema_migrations VALUES ('v99')");
    }
    EXPECT_EQ(open(key).failure(), MeetingsVaultFailure::archiveFromNewerVersion);
}

TEST_F(MeetingsStoreOpening, ADamagedPlaintextFileFallsBackToAnEmptyDatabaseInMemory)
{
    const std::string garbage(8192, 'x');
    {
        std::ofstream(layout.plaintext, std::ios::binary) << garbage;
    }
    StoreLog log;
    const auto result = open(std::nullopt);
    ASSERT_EQ(result.kind(), Kind::inMemoryFallback);
    EXPECT_FALSE(result.failure()) << "not a refusal: no locked-meetings screen";
    ASSERT_TRUE(result.database());
    EXPECT_TRUE(result.database()->isInMemory());
    EXPECT_EQ(rows(*result.database(), "SELECT COUNT(*) FROM workspace"), Table({{"1"}})) << "full schema";
    EXPECT_EQ(contents(layout.plaintext), garbage);
    EXPECT_EQ(log.captured(), std::vector<std::string> {"meetings_db_open_failed path=" + layout.plaintext.string()
                                                        + " — falling back to in-memory"});
}

// --- Crashes during the migration ------------------------------------------------------------

class VaultMigrationCrash : public MeetingsStoreOpening, public ::testing::WithParamInterface<const char*> {};

TEST_P(VaultMigrationCrash, TheNextStartEndsWithOneIntactVault)
{
    seedPlaintext(3);
    QProcess helper;
    helper.start(QString::fromUtf8(MEETINGS_VAULT_CRASH_HELPER),
                 {QString::fromStdString(folder.path().string()), QString::fromUtf8(GetParam()),
                  QString::fromStdString(hexOf(key))});
    ASSERT_TRUE(helper.waitForFinished(30'000));
    ASSERT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();

    const auto result = open(key);
    ASSERT_EQ(result.kind(), Kind::opened);
    EXPECT_EQ(census(*result.database()), Table({{"3", "6", "3", "1", "9"}}));
    EXPECT_EQ(databaseFiles(), std::set<std::string> {"vault.sqlite"});
}

INSTANTIATE_TEST_SUITE_P(Steps, VaultMigrationCrash,
                         ::testing::Values("stagingCleared", "exported", "copyVerified", "copyInPlace"));

TEST_F(MeetingsStoreOpening, AHalfWrittenCopyIsDiscardedAndTheMigrationRunsAgain)
{
    seedPlaintext(3);
    // What an export cut short leaves: the start of an encrypted file.
    {
        TemporaryFolder other;
        const MeetingsStoreLayout copy {other / "meetings.sqlite", other / "vault.sqlite", other / "staging"};
        std::filesystem::copy_file(layout.plaintext, copy.plaintext);
        ASSERT_TRUE(MeetingsVaultMigrator::migrate(copy, key));
        std::ofstream(layout.staging, std::ios::binary) << contents(copy.vault, 4096);
    }
    const auto result = open(key);
    ASSERT_EQ(result.kind(), Kind::opened);
    EXPECT_EQ(census(*result.database()), Table({{"3", "6", "3", "1", "9"}}));
    EXPECT_EQ(databaseFiles(), std::set<std::string> {"vault.sqlite"});
}

}  // namespace
