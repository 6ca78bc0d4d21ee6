// Key custody against the real Secret Service of the test session (gnome-keyring, unlocked).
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

}  // namespace
