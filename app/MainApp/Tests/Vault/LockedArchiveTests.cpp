#include "Vault/LockedArchive.h"

#include "TemporaryFolder.h"
#include "VaultTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace std::chrono_literals;

class Archive : public ::testing::Test {
protected:
    LockedArchive archive() const
    {
        return LockedArchive({m_folder / "meetings.sqlite", m_folder / "vault.sqlite", m_folder / "vault.sqlite.migrating"},
                             m_folder / "transfer-envelope.json");
    }
    void place(std::initializer_list<const char*> names) const
    {
        for (const char* name : names) {
            vaulttest::writeText(m_folder / name, std::string("content of ") + name);
        }
    }
    std::set<std::string> namesIn(const std::filesystem::path& folder) const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    TemporaryFolder m_folder;
    // 2025-03-04 14:05:09 UTC
    const std::chrono::system_clock::time_point m_now = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 14h + 5min + 9s;
};

TEST_F(Archive, SetAsideMovesTheVaultFilesAndItsEnvelope)
{
    place({"vault.sqlite", "vault.sqlite-wal", "vault.sqlite-shm", "transfer-envelope.json", "meetings.sqlite",
           "vault.sqlite.migrating", "ops.sqlite"});
    const auto entry = archive().setAside(m_now);
    ASSERT_TRUE(entry) << entry.error().userMessage();
    EXPECT_EQ(entry->stamp, "20250304-140509");
    EXPECT_EQ(entry->directory, m_folder / "vault.locked-20250304-140509");
    EXPECT_EQ(namesIn(entry->directory),
              (std::set<std::string>{"vault.sqlite", "vault.sqlite-wal", "vault.sqlite-shm", "transfer-envelope.json"}));
    EXPECT_EQ(namesIn(m_folder.path()), (std::set<std::string>{"meetings.sqlite", "vault.sqlite.migrating", "ops.sqlite",
                                                               "vault.locked-20250304-140509"}));
    EXPECT_EQ(vaulttest::readText(entry->directory / "vault.sqlite"), "content of vault.sqlite");
    EXPECT_EQ(archive().mostRecent(), entry);

    ASSERT_TRUE(archive().recover(*entry));
    EXPECT_EQ(namesIn(m_folder.path()),
              (std::set<std::string>{"vault.sqlite", "vault.sqlite-wal", "vault.sqlite-shm", "transfer-envelope.json",
                                     "meetings.sqlite", "vault.sqlite.migrating", "ops.sqlite"}));
    EXPECT_EQ(vaulttest::readText(m_folder / "transfer-envelope.json"), "content of transfer-envelope.json");
}

TEST_F(Archive, SetAsideNeedsAVaultAndMovesOnlyWhatExists)
{
    place({"transfer-envelope.json"});
    const auto nothing = archive().setAside(m_now);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().kind, LockedArchive::Failure::Kind::nothingToSetAside);
    EXPECT_FALSE(archive().mostRecent()) << "no folder was created";

    std::filesystem::remove(m_folder / "transfer-envelope.json");
    place({"vault.sqlite"});
    const auto entry = archive().setAside(m_now);
    ASSERT_TRUE(entry);
    EXPECT_EQ(namesIn(entry->directory), std::set<std::string>{"vault.sqlite"});
}

TEST_F(Archive, MostRecentIsTheLatestStampAndShowsOddNamesRaw)
{
    place({"vault.sqlite"});
    ASSERT_TRUE(archive().setAside(m_now));
    place({"vault.sqlite"});
    const auto later = archive().setAside(m_now + 1s);
    ASSERT_TRUE(later);
    EXPECT_EQ(archive().mostRecent(), later);

    std::filesystem::create_directory(m_folder / "vault.locked-zzz-by-hand");
    const auto odd = archive().mostRecent();
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->stamp, "zzz-by-hand");
}

TEST_F(Archive, APartialSetAsideIsUndone)
{
    // A folder from the same second that already holds an envelope: the last move must not
    // replace it, and the moves before it are undone.
    place({"vault.sqlite", "vault.sqlite-wal", "transfer-envelope.json"});
    std::filesystem::create_directory(m_folder / "vault.locked-20250304-140509");
    vaulttest::writeText(m_folder / "vault.locked-20250304-140509" / "transfer-envelope.json", "earlier envelope");

    const auto failed = archive().setAside(m_now);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, LockedArchive::Failure::Kind::fileSystem);
    EXPECT_EQ(vaulttest::readText(m_folder / "vault.sqlite"), "content of vault.sqlite");
    EXPECT_EQ(vaulttest::readText(m_folder / "vault.sqlite-wal"), "content of vault.sqlite-wal");
    EXPECT_EQ(vaulttest::readText(m_folder / "transfer-envelope.json"), "content of transfer-envelope.json");
    EXPECT_EQ(namesIn(m_folder / "vault.locked-20250304-140509"), std::set<std::string>{"transfer-envelope.json"});
    EXPECT_EQ(vaulttest::readText(m_folder / "vault.locked-20250304-140509" / "transfer-envelope.json"), "earlier envelope");
}

TEST_F(Archive, PutBackRefusesWhenSomethingIsInTheWay)
{
    place({"vault.sqlite", "transfer-envelope.json"});
    const auto entry = archive().setAside(m_now);
    ASSERT_TRUE(entry);

    place({"vault.sqlite"});  // a new vault was created after the restart
    EXPECT_EQ(archive().recover(*entry).error().kind, LockedArchive::Failure::Kind::liveVaultInTheWay);
    EXPECT_EQ(vaulttest::readText(m_folder / "vault.sqlite"), "content of vault.sqlite");
    std::filesystem::remove(m_folder / "vault.sqlite");

    place({"transfer-envelope.json"});
    EXPECT_EQ(archive().recover(*entry).error().kind, LockedArchive::Failure::Kind::envelopeInTheWay);
    std::filesystem::remove(m_folder / "transfer-envelope.json");
    EXPECT_EQ(namesIn(entry->directory), (std::set<std::string>{"vault.sqlite", "transfer-envelope.json"}));

    std::filesystem::create_directory(m_folder / "vault.locked-20990101-000000");
    EXPECT_EQ(archive().recover(*archive().mostRecent()).error().kind, LockedArchive::Failure::Kind::archiveIncomplete);
}

TEST_F(Archive, APartialPutBackIsUndoneAndASuccessfulOneRemovesTheFolder)
{
    place({"vault.sqlite", "vault.sqlite-wal", "vault.sqlite-shm"});
    const auto entry = archive().setAside(m_now);
    ASSERT_TRUE(entry);

    std::filesystem::create_directory(m_folder / "vault.sqlite-shm");  // the third move will fail
    const auto failed = archive().recover(*entry);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, LockedArchive::Failure::Kind::fileSystem);
    EXPECT_FALSE(std::filesystem::exists(m_folder / "vault.sqlite"));
    EXPECT_FALSE(std::filesystem::exists(m_folder / "vault.sqlite-wal"));
    EXPECT_EQ(namesIn(entry->directory), (std::set<std::string>{"vault.sqlite", "vault.sqlite-wal", "vault.sqlite-shm"}));

    std::filesystem::remove(m_folder / "vault.sqlite-shm");
    vaulttest::writeText(entry->directory / "notes.txt", "extra");
    ASSERT_TRUE(archive().recover(*entry));
    EXPECT_FALSE(std::filesystem::exists(entry->directory)) << "removed with whatever else it held";
    EXPECT_EQ(vaulttest::readText(m_folder / "vault.sqlite-shm"), "content of vault.sqlite-shm");
    EXPECT_FALSE(archive().mostRecent());
}

TEST(LockedArchiveStamp, FormatsAndParsesUtcSeconds)
{
    const auto moment = std::chrono::sys_days{std::chrono::year{2024} / 12 / 31} + 23h + 59min + 58s;
    EXPECT_EQ(LockedArchive::stamp(moment), "20241231-235958");
    EXPECT_EQ(LockedArchive::parseStamp("20241231-235958"), std::chrono::floor<std::chrono::seconds>(moment));
    for (const char* bad : {"", "20241231235958", "20241231-2359", "20240230-120000", "20241231-246000", "2024123X-120000",
                            "zzz-by-hand"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(LockedArchive::parseStamp(bad));
    }
}

}  // namespace
