#include "Vault/KeyFileVaultKeyStore.h"
#include "Vault/KeychainVaultKeyStore.h"
#include "Vault/VaultComposition.h"

#include "ScriptedKeychain.h"
#include "TemporaryFolder.h"
#include "VaultTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

mode_t modeOf(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

void writeKeyFile(const std::filesystem::path& path, const Bytes& bytes, mode_t mode = 0600)
{
    vaulttest::writeFile(path, bytes);
    ::chmod(path.c_str(), mode);
}

TEST(DeveloperVaultKeyStore, TakesOnlyAnAbsolutePathAndCreatesOnlyWithOne)
{
    struct Case {
        const char* name;
        Environment environment;
        bool store;
        bool creates;
    };
    const Case cases[] = {
        {"unset", {}, false, false},
        {"empty", {{"TALLYHOLLOW_VAULT_DEV_KEY", ""}}, false, false},
        {"relative", {{"TALLYHOLLOW_VAULT_DEV_KEY", "keys/dev.key"}}, false, false},
        {"tilde", {{"TALLYHOLLOW_VAULT_DEV_KEY", "~/dev.key"}}, false, false},
        {"absolute", {{"TALLYHOLLOW_VAULT_DEV_KEY", "/keys/dev.key"}}, true, false},
        {"create 1", {{"TALLYHOLLOW_VAULT_DEV_KEY", "/keys/dev.key"}, {"TALLYHOLLOW_VAULT_DEV_KEY_CREATE", "1"}}, true, true},
        {"create true", {{"TALLYHOLLOW_VAULT_DEV_KEY", "/keys/dev.key"}, {"TALLYHOLLOW_VAULT_DEV_KEY_CREATE", "true"}}, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = DeveloperVaultKeyStore::make(c.environment);
        ASSERT_EQ(store.has_value(), c.store);
        if (store) {
            EXPECT_EQ(store->url(), "/keys/dev.key");
            EXPECT_EQ(store->createsMissingKey(), c.creates);
        }
    }
}

TEST(KeyFileVaultKeyStore, LoadsOnlyAnOwnerOnly32ByteFile)
{
    TemporaryFolder folder;
    const Bytes key = vaulttest::randomBytes(32);
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> prepare;
        std::optional<VaultKeyStoreFailure> failure;  // none: loads `key`
    };
    const Case cases[] = {
        {"valid", [&](auto& p) { writeKeyFile(p, key); }, std::nullopt},
        {"31 bytes", [&](auto& p) { writeKeyFile(p, Bytes(31, 1)); }, VaultKeyStoreFailure::malformedKey(31)},
        {"33 bytes", [&](auto& p) { writeKeyFile(p, Bytes(33, 1)); }, VaultKeyStoreFailure::malformedKey(33)},
        {"empty", [&](auto& p) { writeKeyFile(p, {}); }, VaultKeyStoreFailure::malformedKey(0)},
        {"readable by others", [&](auto& p) { writeKeyFile(p, key, 0644); },
         VaultKeyStoreFailure::unreadableStore("the key file " + (folder / "readable by others").string()
                                               + " has mode 0644; it must be 0600")},
        {"read-only for the owner", [&](auto& p) { writeKeyFile(p, key, 0400); },
         VaultKeyStoreFailure::unreadableStore("the key file " + (folder / "read-only for the owner").string()
                                               + " has mode 0400; it must be 0600")},
        {"a folder", [&](auto& p) { std::filesystem::create_directory(p); },
         VaultKeyStoreFailure::unreadableStore("Is a directory")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / c.name;
        c.prepare(path);
        const KeyFileVaultKeyStore store(path, true, KeyFileVaultKeyStore::Purpose::developer);
        const auto loaded = store.load();
        if (c.failure) {
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error(), *c.failure);
        } else {
            ASSERT_TRUE(loaded && loaded->has_value());
            EXPECT_EQ(**loaded, *VaultRootKey::fromRawBytes(std::span<const std::uint8_t>(key)));
        }
    }
}

TEST(KeyFileVaultKeyStore, RefusesAFileOfAnotherUser)
{
    TemporaryFolder folder;
    const auto path = folder / "planted.key";
    writeKeyFile(path, vaulttest::randomBytes(32));
    if (::chown(path.c_str(), ::geteuid() + 1000, ::getegid()) != 0) {
        GTEST_SKIP() << "only a user who may give files away can plant one";
    }
    const auto loaded = KeyFileVaultKeyStore(path, false, KeyFileVaultKeyStore::Purpose::developer).load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(),
              VaultKeyStoreFailure::unreadableStore("the key file " + path.string() + " belongs to another user"));
}

TEST(KeyFileVaultKeyStore, CreatesAMissingFileOnlyWhenAllowed)
{
    TemporaryFolder folder;
    const auto path = folder / "nested" / "keys" / "dev.key";

    const KeyFileVaultKeyStore refusing(path, false, KeyFileVaultKeyStore::Purpose::developer);
    const auto none = refusing.load();
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_FALSE(std::filesystem::exists(path));

    const KeyFileVaultKeyStore creating(path, true, KeyFileVaultKeyStore::Purpose::developer);
    const auto created = creating.load();
    ASSERT_TRUE(created && created->has_value());
    EXPECT_EQ(modeOf(path), 0600u);
    const Bytes stored = vaulttest::readFile(path);
    EXPECT_EQ(stored, Bytes((*created)->rawBytes().begin(), (*created)->rawBytes().end()));
    EXPECT_EQ(refusing.load(), created) << "the next launch reads the same key";

    const VaultRootKey replacement = vaulttest::keyFromSeed(8);
    ASSERT_TRUE(refusing.save(replacement));
    EXPECT_EQ(refusing.load()->value(), replacement);
    EXPECT_EQ(modeOf(path), 0600u);
}

class KeychainStore : public ::testing::Test {
protected:
    KeychainVaultKeyStore store(bool createsMissingKey) const { return KeychainVaultKeyStore(createsMissingKey, m_keychain); }

    std::shared_ptr<ScriptedKeychain> m_keychain = std::make_shared<ScriptedKeychain>();
    const Bytes m_key = vaulttest::randomBytes(32);
};

TEST_F(KeychainStore, LoadsTheItemAndMapsEveryAnswer)
{
    const VaultKeychainStatus declined{VaultKeychainStatus::Code::declined, "prompt dismissed"};
    const VaultKeychainStatus failed{VaultKeychainStatus::Code::failed, "boom"};
    struct Case {
        const char* name;
        std::optional<Bytes> item;
        std::optional<VaultKeychainStatus> readAnswer;
        std::expected<bool, VaultKeyStoreFailure> result;  // true: the key, false: none
    };
    const Case cases[] = {
        {"found", m_key, std::nullopt, true},
        {"31 bytes", Bytes(31, 2), std::nullopt, std::unexpected(VaultKeyStoreFailure::malformedKey(31))},
        {"33 bytes", Bytes(33, 2), std::nullopt, std::unexpected(VaultKeyStoreFailure::malformedKey(33))},
        {"not found, may not create", std::nullopt, std::nullopt, false},
        {"prompt dismissed", m_key, declined, std::unexpected(VaultKeyStoreFailure::declined())},
        {"service error", m_key, failed,
         std::unexpected(VaultKeyStoreFailure::unreadableStore("secret service status failed (boom)"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_keychain = std::make_shared<ScriptedKeychain>();
        m_keychain->item = c.item;
        if (c.readAnswer) {
            m_keychain->readFailures.push_back(*c.readAnswer);
        }
        const auto loaded = store(false).load();
        ASSERT_EQ(loaded.has_value(), c.result.has_value());
        if (!loaded) {
            EXPECT_EQ(loaded.error(), c.result.error());
        } else if (*c.result) {
            EXPECT_EQ(loaded->value(), *VaultRootKey::fromRawBytes(std::span<const std::uint8_t>(m_key)));
        } else {
            EXPECT_FALSE(loaded->has_value());
        }
        EXPECT_EQ(m_keychain->calls, std::vector<std::string>{"read"}) << "loading never writes";
        EXPECT_EQ(m_keychain->reasons, std::vector<std::string>{"unlock your meetings"});
    }
}

TEST_F(KeychainStore, CreatesAKeyOnlyWhenAllowedAndKeepsItOnlyOnceReadBack)
{
    const auto created = store(true).load();
    ASSERT_TRUE(created && created->has_value());
    EXPECT_EQ(m_keychain->calls, (std::vector<std::string>{"read", "add", "read"}));
    ASSERT_TRUE(m_keychain->item);
    EXPECT_EQ(*m_keychain->item, Bytes((*created)->rawBytes().begin(), (*created)->rawBytes().end()));

    // The first read-back is dismissed: the new item goes again and nothing half-made stays.
    m_keychain = std::make_shared<ScriptedKeychain>();
    m_keychain->readFailures = {{VaultKeychainStatus::Code::itemNotFound, {}},
                                {VaultKeychainStatus::Code::declined, "dismissed"}};
    const auto dismissed = store(true).load();
    ASSERT_FALSE(dismissed);
    EXPECT_EQ(dismissed.error(), VaultKeyStoreFailure::declined());
    EXPECT_EQ(m_keychain->calls, (std::vector<std::string>{"read", "add", "read", "remove"}));
    EXPECT_FALSE(m_keychain->item);
}

TEST_F(KeychainStore, SaveReplacesAnExistingItem)
{
    m_keychain->item = Bytes(32, 9);
    const VaultRootKey key = vaulttest::keyFromSeed(4);
    ASSERT_TRUE(store(false).save(key));
    EXPECT_EQ(m_keychain->calls, (std::vector<std::string>{"add", "replace"}));
    EXPECT_EQ(*m_keychain->item, Bytes(key.rawBytes().begin(), key.rawBytes().end()));

    m_keychain->addFailure = VaultKeychainStatus{VaultKeychainStatus::Code::failed, "locked collection"};
    EXPECT_EQ(store(false).save(key).error(),
              VaultKeyStoreFailure::unreadableStore("secret service add failed (locked collection)"));
}

class Resolution : public ::testing::Test {
protected:
    VaultComposition resolve(const Environment& environment) const
    {
        return VaultComposition::resolveAtStartup(environment, m_folder / "data" / "vault.sqlite",
                                                  m_folder / "data" / "transfer-envelope.json", m_custody);
    }
    void createVaultDatabase() const
    {
        std::filesystem::create_directories(m_folder / "data");
        vaulttest::writeText(m_folder / "data" / "vault.sqlite", "encrypted pages");
    }
    Environment developerKey(const Bytes& bytes, mode_t mode = 0600) const
    {
        writeKeyFile(m_folder / "dev.key", bytes, mode);
        return {{"TALLYHOLLOW_VAULT_DEV_KEY", (m_folder / "dev.key").string()}};
    }

    TemporaryFolder m_folder;
    std::shared_ptr<ScriptedKeychain> m_keychain = std::make_shared<ScriptedKeychain>();
    VaultCustody m_custody{m_keychain, m_folder / "xdg-data" / "com.tallyhollow.vault" / "root.key"};
    const Bytes m_key = vaulttest::randomBytes(32);
};

TEST_F(Resolution, ChoosesTheStoreInOrderAndRecordsFailures)
{
    struct Expected {
        bool key;
        std::optional<VaultKeyStoreFailure> failure;
        bool keyless;
    };
    const auto keyFileMode = VaultKeyStoreFailure::unreadableStore("the key file " + (m_folder / "dev.key").string()
                                                                  + " has mode 0644; it must be 0600");
    struct Case {
        const char* name;
        std::function<Environment()> prepare;
        Expected expected;
    };
    const Case cases[] = {
        {"developer key file", [&] { return developerKey(m_key); }, {true, std::nullopt, false}},
        {"developer key file of 31 bytes", [&] { return developerKey(Bytes(31, 1)); },
         {false, VaultKeyStoreFailure::malformedKey(31), false}},
        {"developer key file readable by others", [&] { return developerKey(m_key, 0644); }, {false, keyFileMode, false}},
        {"relative developer path goes on to the keyring",
         [&] {
             m_keychain->item = m_key;
             return Environment{{"TALLYHOLLOW_VAULT_DEV_KEY", "dev.key"}};
         },
         {true, std::nullopt, false}},
        {"keyring holds the key", [&] { m_keychain->item = m_key; return Environment{}; }, {true, std::nullopt, false}},
        {"keyring prompt dismissed",
         [&] {
             m_keychain->item = m_key;
             m_keychain->readFailures.push_back({VaultKeychainStatus::Code::declined, {}});
             return Environment{};
         },
         {false, VaultKeyStoreFailure::declined(), false}},
        {"keyring empty with a vault database: missing, not replaced",
         [&] { createVaultDatabase(); return Environment{}; }, {false, std::nullopt, false}},
        {"keyring empty on a first launch: created", [&] { return Environment{}; }, {true, std::nullopt, false}},
        {"no keyring answers: owner-only key file", [&] { m_keychain->reachable = false; return Environment{}; },
         {true, std::nullopt, false}},
        {"no keyring answers and a vault database exists",
         [&] {
             m_keychain->reachable = false;
             createVaultDatabase();
             return Environment{};
         },
         {false, std::nullopt, false}},
        {"no custody configured: keyless", [&] { m_custody = VaultCustody::none(); return Environment{}; },
         {false, std::nullopt, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_folder / "data");
        std::filesystem::remove_all(m_folder / "xdg-data");
        m_keychain = std::make_shared<ScriptedKeychain>();
        m_custody = VaultCustody{m_keychain, m_folder / "xdg-data" / "com.tallyhollow.vault" / "root.key"};

        const VaultComposition vault = resolve(c.prepare());
        const auto held = vault.provider->currentKey();
        EXPECT_EQ(held.has_value(), c.expected.key);
        EXPECT_EQ(vault.databaseKey.has_value(), c.expected.key);
        if (held) {
            EXPECT_EQ(*vault.databaseKey, VaultKeyDerivation::databaseKey(*held));
        }
        EXPECT_EQ(vault.failure, c.expected.failure);
        EXPECT_EQ(vault.keyStore == nullptr, c.expected.keyless);
        EXPECT_EQ(vault.envelopes.url(), m_folder / "data" / "transfer-envelope.json");
    }
}

TEST_F(Resolution, OwnerOnlyKeyFileStandsInForAnAbsentKeyringAndStaysTheCustody)
{
    m_keychain->reachable = false;
    const VaultComposition first = resolve({});
    ASSERT_TRUE(first.provider->currentKey());
    EXPECT_TRUE(m_keychain->calls.empty()) << "an unreachable keyring is not asked";
    EXPECT_EQ(modeOf(m_custody.standInKeyFile), 0600u);
    EXPECT_FALSE(m_custody.standInKeyFile.string().starts_with((m_folder / "data").string()));

    // A keyring that appears later does not split the key between two places.
    m_keychain->reachable = true;
    createVaultDatabase();
    const VaultComposition later = resolve({});
    EXPECT_EQ(later.provider->currentKey(), first.provider->currentKey());
    EXPECT_TRUE(m_keychain->calls.empty());
}

TEST_F(Resolution, HasTransferCodeNeedsKeyAndEnvelope)
{
    std::filesystem::create_directories(m_folder / "data");
    vaulttest::writeText(m_folder / "data" / "transfer-envelope.json", "{}");
    m_custody = VaultCustody::none();
    EXPECT_FALSE(resolve({}).hasTransferCode()) << "no key held";

    m_custody = VaultCustody{m_keychain, {}};
    m_keychain->item = m_key;
    EXPECT_TRUE(resolve({}).hasTransferCode());
    std::filesystem::remove(m_folder / "data" / "transfer-envelope.json");
    EXPECT_FALSE(resolve({}).hasTransferCode());
}

}  // namespace
