// Key custody against the real Secret Service of the test session (gnome-keyring, unlocked),
// and against a stand-in whose prompts answer themselves for the paths behind a prompt.
#include "Support/Platform/SecretStore.h"
#include "Vault/KeychainVaultKeyStore.h"
#include "Vault/SecretServiceVaultKeychain.h"
#include "Vault/VaultComposition.h"

#include "TemporaryFolder.h"
#include "VaultTestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QUuid>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include <sys/stat.h>

namespace {

// Items of their own per test, so runs never see each other's keys.
class Keyring : public ::testing::Test {
protected:
    SecretServiceVaultKeychain::Attributes identity() const
    {
        auto attributes = SecretServiceVaultKeychain::vaultIdentity();
        attributes["service"] = m_service;
        return attributes;
    }
    void TearDown() override { (void)SecretStore::remove({{"service", m_service}}); }

    // How many items `secret-tool` finds for this test's service.
    int itemCount() const
    {
        QProcess tool;
        tool.start("secret-tool", {"search", "--all", "service", QString::fromStdString(m_service)});
        tool.waitForFinished(10000);
        const QString listing = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
        return int(listing.count(QStringLiteral("attribute.account = ")));
    }

    const std::string m_service =
        "com.tallyhollow.vault.test." + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    std::shared_ptr<SecretServiceVaultKeychain> m_items = std::make_shared<SecretServiceVaultKeychain>(identity());
};

TEST_F(Keyring, ItemHoldsTheKeyAsLowerCaseHexUnderTheVaultsAttributes)
{
    EXPECT_TRUE(m_items->isReachable());
    EXPECT_EQ(m_items->read("unlock your meetings").status.code, VaultKeychainStatus::Code::itemNotFound);

    const auto bytes = vaulttest::randomBytes(32);
    ASSERT_TRUE(m_items->add(bytes).ok());
    const auto read = m_items->read("unlock your meetings");
    ASSERT_TRUE(read.status.ok()) << read.status;
    EXPECT_EQ(read.data, bytes);

    const auto stored = SecretStore::lookup(identity());
    ASSERT_TRUE(stored && stored->has_value());
    EXPECT_EQ((*stored)->bytes, SecretServiceVaultKeychain::encode(bytes));
    EXPECT_EQ((*stored)->bytes.size(), 64u);

    // A text that is not the fixed encoding is never taken for a key.
    ASSERT_TRUE(SecretStore::store(identity(), "test", {std::string(32, 'k'), "text/plain"}));
    EXPECT_EQ(m_items->read("unlock your meetings").status.code, VaultKeychainStatus::Code::failed);

    EXPECT_TRUE(m_items->remove().ok());
    EXPECT_EQ(m_items->remove().code, VaultKeychainStatus::Code::itemNotFound);
}

TEST_F(Keyring, StoreCreatesOnceThenLoadsAndReplacesInPlace)
{
    const KeychainVaultKeyStore mayNotCreate(false, m_items);
    const auto none = mayNotCreate.load();
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(itemCount(), 0) << "a launch that may not create a key leaves the keyring alone";

    const KeychainVaultKeyStore firstLaunch(true, m_items);
    const auto created = firstLaunch.load();
    ASSERT_TRUE(created && created->has_value()) << (created ? "" : created.error().description());
    EXPECT_EQ(mayNotCreate.load()->value(), **created);

    const VaultRootKey adopted = vaulttest::keyFromSeed(77);
    ASSERT_TRUE(mayNotCreate.save(adopted));
    EXPECT_EQ(mayNotCreate.load()->value(), adopted);
    EXPECT_EQ(itemCount(), 1) << "saving over an item replaces it";
}

// The desktop resolution against the session's real keyring, with the vault's own item.
TEST(DesktopCustody, FirstLaunchKeepsTheKeyInTheKeyringUnderTheVaultIdentity)
{
    TemporaryFolder folder;
    const PlatformFolders platform{folder / "xdg-data", std::nullopt, folder.path(), std::nullopt};
    const VaultCustody custody = VaultCustody::desktop(platform);
    EXPECT_EQ(custody.standInKeyFile, folder / "xdg-data" / "com.tallyhollow.vault" / "root.key");

    const VaultComposition vault = VaultComposition::resolveAtStartup(
        {}, folder / "data" / "vault.sqlite", folder / "data" / "transfer-envelope.json", custody);
    const auto removeItem = qScopeGuard([] { (void)SecretStore::remove(SecretServiceVaultKeychain::vaultIdentity()); });
    ASSERT_FALSE(vault.failure) << vault.failure->description();
    ASSERT_TRUE(vault.provider->currentKey());
    EXPECT_FALSE(std::filesystem::exists(custody.standInKeyFile)) << "with a keyring answering, no key file is written";

    QProcess tool;
    tool.start("secret-tool", {"search", "--all", "service", "com.tallyhollow.vault", "account", "root"});
    tool.waitForFinished(10000);
    const QString listing = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    EXPECT_TRUE(listing.contains("attribute.accessGroup = K7QW2ZP4HX.com.tallyhollow.vault")) << listing.toStdString();

    const VaultComposition again = VaultComposition::resolveAtStartup(
        {}, folder / "data" / "vault.sqlite", folder / "data" / "transfer-envelope.json", custody);
    EXPECT_EQ(again.provider->currentKey(), vault.provider->currentKey());
}

// Runs only inside the child process of the test below, with no session bus to talk to.
TEST(DesktopCustodyChild, ResolvesWithoutASecretService)
{
    const QByteArray folder = qgetenv("TALLYHOLLOW_VAULT_CHILD_FOLDER");
    if (folder.isEmpty()) {
        GTEST_SKIP() << "runs only as the child of DesktopCustody.NoSecretService…";
    }
    const std::filesystem::path root(folder.toStdString());
    const PlatformFolders platform{root / "xdg-data", std::nullopt, root, std::nullopt};
    const VaultCustody custody = VaultCustody::desktop(platform);
    EXPECT_FALSE(custody.keyring->isReachable());
    const VaultComposition vault = VaultComposition::resolveAtStartup(
        {}, root / "data" / "vault.sqlite", root / "data" / "transfer-envelope.json", custody);
    EXPECT_FALSE(vault.failure);
    EXPECT_TRUE(vault.provider->currentKey()) << "never an unencrypted vault because the keyring is missing";
    EXPECT_NE(vault.keyStore, nullptr);
}

TEST(DesktopCustody, NoSecretServiceFallsBackToAnOwnerOnlyKeyFileOutsideTheDataFolder)
{
    TemporaryFolder folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString("unix:path=" + (folder / "no-bus").string()));
    environment.insert("TALLYHOLLOW_VAULT_CHILD_FOLDER", QString::fromStdString(folder.path().string()));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=DesktopCustodyChild.*"});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();

    const auto keyFile = folder / "xdg-data" / "com.tallyhollow.vault" / "root.key";
    struct stat info {};
    ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    EXPECT_FALSE(std::filesystem::exists(folder / "data")) << "nothing of the key lands in the data folder";
}

// Runs only inside the child process of the tests below, on a private bus whose Secret Service
// answers every prompt as it was told; prints what the start-up resolution came to.
TEST(PromptingKeyringChild, ResolvesTheDesktopCustody)
{
    const QByteArray folder = qgetenv("TALLYHOLLOW_VAULT_PROMPT_FOLDER");
    if (folder.isEmpty()) {
        GTEST_SKIP() << "runs only as the child of PromptingKeyring.*";
    }
    const std::filesystem::path root(folder.toStdString());
    const PlatformFolders platform{root / "xdg-data", std::nullopt, root, std::nullopt};
    const VaultComposition vault = VaultComposition::resolveAtStartup(
        {}, root / "data" / "vault.sqlite", root / "data" / "transfer-envelope.json", VaultCustody::desktop(platform));
    const std::string outcome =
        vault.failure ? vault.failure->description() : (vault.provider->currentKey() ? "key" : "none");
    std::cout << "vault-outcome=" << outcome << std::endl;
}

// The keyring's own prompts on a desktop, dismissed or answered. gnome-keyring's prompts need a
// person at a display, so a stand-in Secret Service (secret_service_stand_in.py, the same D-Bus
// protocol) owns the name on a bus of the test's own and ends each prompt at once, as told.
class PromptingKeyring : public ::testing::Test {
protected:
    struct Outcome {
        std::string vault;  // "authenticationDeclined", "key", …
        int items = -1;     // items the service holds afterwards
        std::string output;
    };

    Outcome launch(const QStringList& standIn, bool vaultDatabaseExists)
    {
        const auto config = m_folder / "bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << m_folder.path().string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        if (vaultDatabaseExists) {
            std::filesystem::create_directories(m_folder / "data");
            std::ofstream(m_folder / "data" / "vault.sqlite") << "encrypted";
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TALLYHOLLOW_VAULT_PROMPT_FOLDER", QString::fromStdString(m_folder.path().string()));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start("dbus-run-session",
                    QStringList{"--config-file=" + QString::fromStdString(config.string()), "--", "/usr/bin/python3",
                                SECRET_SERVICE_STAND_IN}
                        + standIn
                        + QStringList{"--", QCoreApplication::applicationFilePath(),
                                      "--gtest_filter=PromptingKeyringChild.*"});
        EXPECT_TRUE(child.waitForFinished(60000));
        Outcome outcome;
        outcome.output = QString::fromUtf8(child.readAll()).toStdString();
        EXPECT_EQ(child.exitCode(), 0) << outcome.output;
        for (const QString& line : QString::fromStdString(outcome.output).split('\n')) {
            if (line.startsWith("vault-outcome=")) {
                outcome.vault = line.mid(14).toStdString();
            } else if (line.startsWith("stand-in items=")) {
                outcome.items = line.mid(15).toInt();
            }
        }
        return outcome;
    }

    // The vault's own item, as the stand-in keeps it from the start.
    static QStringList storedVaultItem()
    {
        QStringList arguments{"--item", "xdg:schema=com.tallyhollow.Tallyhollow"};
        for (const auto& [name, value] : SecretServiceVaultKeychain::vaultIdentity()) {
            arguments << "--item" << QString::fromStdString(name + "=" + value);
        }
        return arguments;
    }

    TemporaryFolder m_folder;
};

TEST_F(PromptingKeyring, ADismissedPromptIsADeclinedAuthenticationNeverADamagedFile)
{
    struct Case {
        const char* name;
        QStringList standIn;
        bool vaultDatabaseExists;
        std::string vault;
        int items;
    };
    const Case cases[] = {
        // The reported first launch: no keyring yet, and its new-password prompt cancelled.
        {"first launch, the new keyring's password prompt dismissed", {"--login=missing", "--prompts=dismiss"}, false,
         "authenticationDeclined", 0},
        {"first launch, the keyring's unlock prompt dismissed", {"--login=locked", "--prompts=dismiss"}, false,
         "authenticationDeclined", 0},
        // The item stays as it is, so the next launch asks again.
        {"later launch, the unlock prompt for the stored key dismissed",
         QStringList{"--login=locked", "--prompts=dismiss"} + storedVaultItem(), true, "authenticationDeclined", 1},
        {"first launch, the new keyring's password given", {"--login=missing", "--prompts=accept"}, false, "key", 1},
        {"first launch, the keyring unlocked at the prompt", {"--login=locked", "--prompts=accept"}, false, "key", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_folder / "data");
        const Outcome outcome = launch(c.standIn, c.vaultDatabaseExists);
        EXPECT_EQ(outcome.vault, c.vault) << outcome.output;
        EXPECT_EQ(outcome.items, c.items) << outcome.output;
        EXPECT_FALSE(std::filesystem::exists(m_folder / "xdg-data"))
            << "a keyring that answers is the custody, prompt or not; no key file is written";
    }
}

}  // namespace
