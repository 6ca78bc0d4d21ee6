// The SFTP form against OpenSSH's sshd on loopback: a first contact only reads the server's
// key, and "Trust & Save" checks the server against that key before anything is stored.
#include "Meetings/Database/MeetingsDatabase.h"
#include "Offload/Destinations/DestinationsModel.h"
#include "Offload/UI/DestinationFormModels.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsFile.h"

#include "EventLoopWait.h"
#include "SSHTestServer.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <map>

namespace {

struct SFTPFormServer : ::testing::Test {
    SSHTestServer server;
    TemporaryFolder root;
    MeetingsDatabase::DatabaseKey key {4, 2};
    std::shared_ptr<MeetingsDatabase> db = MeetingsDatabase::open(root.path() / "meetings.sqlite", &key).value();
    AppSettings settings {SettingsFile::open(root.path() / "settings.json"), root.path() / "Meetings",
                          "com.tallyhollow.tests.sftp-form"};
    std::shared_ptr<std::map<std::string, std::string>> secrets = std::make_shared<std::map<std::string, std::string>>();
    OffloadDestinationStore store {db, OffloadDestinationStore::Secrets {
                                            [s = secrets](const std::string& account) -> std::optional<std::string> {
                                                const auto found = s->find(account);
                                                return found == s->end() ? std::nullopt : std::optional(found->second);
                                            },
                                            [s = secrets](const std::string& account, const std::string& secret) {
                                                (*s)[account] = secret;
                                                return true;
                                            },
                                            [s = secrets](const std::string& account) { s->erase(account); }}};
    std::unique_ptr<DestinationsModel> destinations;

    void SetUp() override
    {
        std::filesystem::create_directories(root.path() / "Meetings");
        DestinationsModelHooks hooks;
        hooks.minimumActivity = std::chrono::milliseconds(0);
        destinations = std::make_unique<DestinationsModel>(store, settings, [] { }, hooks);
    }

    void fill(SFTPFormModel& form)
    {
        form.setField(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
        form.setField(QStringLiteral("port"), QString::number(server.port()));
        form.setField(QStringLiteral("username"), QString::fromStdString(currentUser()));
        form.setField(QStringLiteral("authMethod"), QStringLiteral("privateKey"));
        form.setField(QStringLiteral("privateKeyPath"), QString::fromStdString(server.userKey().file.string()));
        form.setField(QStringLiteral("passphrase"), SSHTestServer::passphrase);
        form.setField(QStringLiteral("remotePath"), QString::fromStdString(server.remote().string()));
    }
};

}  // namespace

TEST_F(SFTPFormServer, AFirstContactShowsTheKeyAndTrustAndSavePinsItAfterAFullCheck)
{
    SFTPFormModel form(*destinations, std::nullopt, std::nullopt);
    fill(form);
    EXPECT_FALSE(form.canSave()) << "no key captured yet";
    EXPECT_EQ(form.saveLabel(), QStringLiteral("Trust & Save"));

    form.test();
    ASSERT_TRUE(waitUntil([&] { return !form.testing(); }, 60000));
    EXPECT_EQ(form.capturedHostKey(), server.hostKey().line);
    EXPECT_EQ(form.fingerprintNote(), QStringLiteral("Host key %1. Confirm this is your server, then Trust & Save.")
                                          .arg(QString::fromStdString(server.hostKey().fingerprint)));
    EXPECT_EQ(form.statusText(), QString()) << "nothing was tried: no result line";
    EXPECT_TRUE(destinations->summaries().empty());
    ASSERT_TRUE(form.canSave());

    bool done = false;
    QObject::connect(&form, &DestinationFormModel::done, [&done] { done = true; });
    form.save();
    ASSERT_TRUE(waitUntil([&] { return done; }, 60000)) << form.statusText().toStdString();
    EXPECT_TRUE(form.statusText().startsWith(QStringLiteral("Connected \u00b7 read, write, delete")));
    ASSERT_EQ(destinations->summaries().size(), 1u);
    const std::string id = destinations->summaries()[0].id;
    const auto stored = store.sftpConfig(id).value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->config.pinnedHostKey, server.hostKey().line);

    // Opened again: the key is trusted, Save works without a test.
    SFTPFormModel edit(*destinations, id, stored);
    EXPECT_EQ(edit.saveLabel(), QStringLiteral("Save"));
    EXPECT_TRUE(edit.fingerprintNote().endsWith(QStringLiteral(". This key is already trusted for this destination.")));
    EXPECT_TRUE(edit.canSave());
    // A change of server forgets the key until the next test.
    edit.setField(QStringLiteral("port"), QStringLiteral("2"));
    EXPECT_EQ(edit.fingerprintNote(), QString());
    EXPECT_FALSE(edit.canSave());
}

TEST_F(SFTPFormServer, TrustAndSaveStoresNothingWhenTheServerCannotBeUsed)
{
    SFTPFormModel form(*destinations, std::nullopt, std::nullopt);
    fill(form);
    form.test();
    ASSERT_TRUE(waitUntil([&] { return !form.testing(); }, 60000));
    ASSERT_TRUE(form.canSave());
    // The key is right, the folder is not there: the check fails and nothing is stored.
    form.setField(QStringLiteral("remotePath"), QStringLiteral("/nonexistent/tallyhollow"));
    form.save();
    ASSERT_TRUE(waitUntil([&] { return !form.testing() && !form.statusText().isEmpty(); }, 60000));
    EXPECT_FALSE(form.statusReady());
    EXPECT_TRUE(destinations->summaries().empty());
    EXPECT_EQ(form.capturedHostKey(), server.hostKey().line) << "the key stays for another try";
}
