#include "Offload/Destinations/DestinationsModel.h"
#include "Offload/Destinations/OffloadDestinationStore.h"

#include "EventLoopWait.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsFile.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// An in-memory keyring that can be told to refuse writes.
struct FakeKeyring {
    std::mutex mutex;
    std::map<std::string, std::string> items;
    bool refuse = false;

    OffloadDestinationStore::Secrets secrets()
    {
        return {[this](const std::string& a) -> std::optional<std::string> {
                    std::lock_guard lock(mutex);
                    auto found = items.find(a);
                    return found == items.end() ? std::nullopt : std::optional(found->second);
                },
                [this](const std::string& a, const std::string& s) {
                    std::lock_guard lock(mutex);
                    if (refuse) return false;
                    items[a] = s;
                    return true;
                },
                [this](const std::string& a) {
                    std::lock_guard lock(mutex);
                    items.erase(a);
                }};
    }
};

const S3Config s3Config {"s3.example.com:9000", "us-east-1", "recordings", "meetings/", "AKID"};
const SFTPConfig sftpConfig {"nas.local", 22, "ann", "/srv/rec", SFTPConfig::AuthMethod::password, "", std::nullopt};

struct StoreFixture : ::testing::Test {
    std::shared_ptr<MeetingsDatabase> db = MeetingsDatabase::openInMemory().value();
    FakeKeyring keyring;
    OffloadDestinationStore store {*db, keyring.secrets()};
};

}  // namespace

TEST_F(StoreFixture, RowsSecretsSummariesAndLiveDestinations)
{
    TemporaryFolder volume;
    const auto s3 = store.addS3("", s3Config, "SECRET").value();
    const auto sftp = store.addSFTP("", sftpConfig, "pw").value();
    const auto external =
        store.addExternalVolume("", VolumeBookmark::make(volume.path()).value(), volume.path().string()).value();
    ASSERT_TRUE(db->upsertOffloadDestination({"odd", "ftp", "Odd", "{}", {}, {}}));

    EXPECT_EQ(keyring.items.at("offload.secret." + s3), "SECRET");
    EXPECT_EQ(keyring.items.at("offload.secret." + sftp), "pw");
    EXPECT_EQ(keyring.items.count("offload.secret." + external), 0u);

    const auto summaries = store.summaries().value();
    ASSERT_EQ(summaries.size(), 3u);  // the unknown type is left out
    EXPECT_EQ(summaries[0], (OffloadDestinationStore::Summary {s3, DestinationType::s3, "recordings",
                                                               "S3 \u00B7 s3.example.com:9000/recordings",
                                                               {false, true, true, false}}));
    EXPECT_EQ(summaries[1].displayName, "");  // SFTP keeps an empty name
    EXPECT_EQ(summaries[1].subtitle, "SFTP \u00B7 ann@nas.local");
    EXPECT_EQ(summaries[2].subtitle, "External volume \u00B7 " + volume.path().string());
    EXPECT_EQ(store.destination("odd").value(), nullptr);

    auto live = store.destination(s3).value();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->capabilities(), DestinationCapabilities::of(DestinationType::s3));
    EXPECT_EQ(store.destination(external).value()->playbackScopeURL(), volume.path());
    EXPECT_EQ(store.s3Config(s3).value()->config, s3Config);
    EXPECT_EQ(store.sftpConfig(s3).value(), std::nullopt);  // not of that type

    // An S3 row without its secret builds nothing but is still listed; SFTP gets an empty secret.
    keyring.items.clear();
    EXPECT_EQ(store.destination(s3).value(), nullptr);
    EXPECT_NE(store.destination(sftp).value(), nullptr);
    EXPECT_EQ(store.summaries().value().size(), 3u);

    ASSERT_TRUE(store.remove(s3));
    EXPECT_EQ(store.summary(s3).value(), std::nullopt);
}

TEST_F(StoreFixture, UndecodableConfigurationsShowUnavailable)
{
    for (const auto& [type, subtitle] : std::vector<std::pair<std::string, std::string>> {
             {"s3", "S3 \u00B7 Unavailable/"},
             {"sftp", "SFTP \u00B7 @Unavailable"},
             {"external", "External volume \u00B7 Unavailable"}}) {
        ASSERT_TRUE(db->upsertOffloadDestination({type, type, "N", "{\"nope\":1}", {}, {}}));
        EXPECT_EQ(store.summary(type).value()->subtitle, subtitle);
        EXPECT_FALSE(store.destination(type)) << type;
    }
}

TEST_F(StoreFixture, AKeyringThatRefusesStoresNoRowAndAFailedRowPutsTheOldSecretBack)
{
    keyring.refuse = true;
    const auto refused = store.addS3("S3", s3Config, "SECRET");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().isOffload(OffloadError::Kind::credentialsUnavailable));
    EXPECT_EQ(refused.error().userMessage(), "Couldn't save credentials in the system keyring. Try again.");
    EXPECT_TRUE(store.summaries().value().empty());

    keyring.refuse = false;
    const auto id = store.addSFTP("N", sftpConfig, "old").value();
    ASSERT_TRUE(store.updateSFTP(id, "N2", sftpConfig, std::nullopt));  // blank keeps the secret
    EXPECT_EQ(keyring.items.at("offload.secret." + id), "old");
    EXPECT_EQ(store.sftpConfig(id).value()->displayName, "N2");

    // The row write fails: the keyring is as it was before the call.
    ASSERT_TRUE(db->queue().withConnection([](Connection& connection) {
        return connection.execute(
            "CREATE TRIGGER refuseInsert BEFORE INSERT ON offload_destination BEGIN SELECT RAISE(ABORT, 'no'); END;"
            "CREATE TRIGGER refuseUpdate BEFORE UPDATE ON offload_destination BEGIN SELECT RAISE(ABORT, 'no'); END;");
    }));
    EXPECT_FALSE(store.updateSFTP(id, "N3", sftpConfig, "new"));
    EXPECT_EQ(keyring.items.at("offload.secret." + id), "old");
    const auto failed = store.addS3("", s3Config, "y");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, DestinationError::Kind::library);
    EXPECT_EQ(keyring.items.size(), 1u);
}

TEST_F(StoreFixture, UpdatingAnIdThatIsGoneWritesNothing)
{
    EXPECT_TRUE(store.updateS3("gone", "", s3Config, "secret"));
    EXPECT_TRUE(store.summaries().value().empty());
    EXPECT_TRUE(keyring.items.empty());
}
