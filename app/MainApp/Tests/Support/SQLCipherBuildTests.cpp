// Proves the SQLCipher we compile is the pinned release with the features the databases
// rely on: raw keys, FTS5 with bm25, and refusal of a wrong key.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

struct Close {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, Close>;

const std::string rightKey = "PRAGMA key = \"x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'\"";
const std::string wrongKey = "PRAGMA key = \"x'0000000000000000000000000000000000000000000000000000000000000001'\"";

class SQLCipherBuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sqlcipher-build-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    Database open(const std::string& keyStatement)
    {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2((m_folder / "test.sqlite").c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        Database db(raw);  // owned even when opening failed
        EXPECT_EQ(rc, SQLITE_OK);
        EXPECT_EQ(exec(db.get(), keyStatement), SQLITE_OK);
        return db;
    }

    static int exec(sqlite3* db, const std::string& sql)
    {
        return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }

    static std::string single(sqlite3* db, const std::string& sql)
    {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            return "prepare failed: " + std::string(sqlite3_errmsg(db));
        }
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
        if (sqlite3_step(statement.get()) != SQLITE_ROW) {
            return "no row: " + std::string(sqlite3_errmsg(db));
        }
        const auto* text = sqlite3_column_text(statement.get(), 0);
        return text ? reinterpret_cast<const char*>(text) : "";
    }

    std::filesystem::path m_folder;
};

TEST_F(SQLCipherBuild, ReportsPinnedCipherVersionOverSQLite342)
{
    Database db = open(rightKey);
    EXPECT_EQ(single(db.get(), "PRAGMA cipher_version"), "4.5.5 community");
    EXPECT_EQ(single(db.get(), "SELECT sqlite_version()"), "3.42.0");
    EXPECT_EQ(single(db.get(), "PRAGMA cipher_provider"), "openssl");
}

TEST_F(SQLCipherBuild, RawKeyedDatabaseRanksWithBm25AndRefusesWrongKey)
{
    {
        Database db = open(rightKey);
        ASSERT_EQ(exec(db.get(), "CREATE VIRTUAL TABLE notes USING fts5(body);"
                                 "INSERT INTO notes(body) VALUES ('budget review budget'),"
                                 "('weekly sync'), ('budget'), ('lunch plans'), ('roadmap');"),
                  SQLITE_OK)
            << sqlite3_errmsg(db.get());
        // bm25 is lower for better matches: the shortest document that is all "budget" wins.
        EXPECT_EQ(single(db.get(), "SELECT body FROM notes WHERE notes MATCH 'budget' ORDER BY bm25(notes) LIMIT 1"),
                  "budget");
    }
    {
        Database db = open(rightKey);
        EXPECT_EQ(single(db.get(), "SELECT count(*) FROM notes"), "5");
    }
    {
        Database db = open(wrongKey);
        EXPECT_EQ(exec(db.get(), "SELECT count(*) FROM sqlite_master"), SQLITE_NOTADB);
    }
    {
        // Without any key the file reads as noise, not as a database.
        sqlite3* raw = nullptr;
        sqlite3_open_v2((m_folder / "test.sqlite").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        Database db(raw);
        EXPECT_EQ(exec(db.get(), "SELECT count(*) FROM sqlite_master"), SQLITE_NOTADB);
    }
}

}  // namespace
