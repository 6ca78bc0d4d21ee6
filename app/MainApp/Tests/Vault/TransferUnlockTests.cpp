#include "Vault/KeyFileVaultKeyStore.h"
#include "Vault/KeychainVaultKeyStore.h"
#include "Vault/MeetingTransfer.h"
#include "Vault/VaultDatabaseProbe.h"
#include "Vault/VaultUnlock.h"

#include "ScriptedKeychain.h"
#include "TemporaryFolder.h"
#include "VaultDatabaseFixture.h"
#include "VaultTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class Transfer : public ::testing::Test {
protected:
    std::filesystem::path envelopePath() const { return m_folder / "transfer-envelope.json"; }
    MeetingTransfer transfer(std::optional<VaultRootKey> key) const
    {
        return MeetingTransfer(std::make_shared<InMemoryVaultKeyProvider>(std::move(key)), TransferEnvelopeStore(envelopePath()));
    }

    TemporaryFolder m_folder;
    const VaultRootKey m_root = vaulttest::keyFromSeed(31);
};

TEST_F(Transfer, SavesOneEnvelopeAndNeverReplacesIt)
{
    const MeetingTransfer withKey = transfer(m_root);
    EXPECT_TRUE(withKey.isAvailable());
    const TransferCode code = TransferCode::generate();
    ASSERT_TRUE(withKey.save(code));
    struct stat info {};
    ASSERT_EQ(::stat(envelopePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(TransferEnvelope::open(vaulttest::readText(envelopePath()), code), m_root);
    EXPECT_TRUE(withKey.isAvailable()) << "a saved code does not make the transfer unavailable";

    const std::string before = vaulttest::readText(envelopePath());
    const auto again = withKey.save(TransferCode::generate());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, MeetingTransferError::Kind::codeAlreadyExists);
    EXPECT_EQ(vaulttest::readText(envelopePath()), before);
    EXPECT_EQ(TransferCodeConfirmation::confirm(code, withKey), "A transfer code was already saved on this computer.");
}

TEST_F(Transfer, WithoutAKeyNothingIsWritten)
{
    const MeetingTransfer keyless = transfer(std::nullopt);
    EXPECT_FALSE(keyless.isAvailable());
    EXPECT_EQ(keyless.save(TransferCode::generate()).error().kind, MeetingTransferError::Kind::noKeyToTransfer);
    EXPECT_FALSE(std::filesystem::exists(envelopePath()));
    vaulttest::writeText(envelopePath(), "{}");
    EXPECT_EQ(keyless.save(TransferCode::generate()).error().kind, MeetingTransferError::Kind::noKeyToTransfer)
        << "the key is checked before the envelope's path";
    EXPECT_EQ(TransferCodeConfirmation::confirm(TransferCode::generate(), keyless),
              "Couldn't save the transfer code. Try again.");

    const MeetingTransfer unwritable(std::make_shared<InMemoryVaultKeyProvider>(m_root),
                                     TransferEnvelopeStore(m_folder / "no-such-folder" / "transfer-envelope.json"));
    EXPECT_EQ(unwritable.save(TransferCode::generate()).error().kind, MeetingTransferError::Kind::writeFailed);
    EXPECT_EQ(TransferCodeConfirmation::confirm(TransferCode::generate(), unwritable),
              "Couldn't save the transfer code. Try again.");
}

// This machine's vault: its database, and its key in a real key file store.
class Unlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vaulttest::createVaultDatabase(vaultPath(), VaultKeyDerivation::databaseKey(m_vaultKey)));
        ASSERT_TRUE(m_store->save(m_localKey));
    }
    std::filesystem::path vaultPath() const { return m_folder / "vault.sqlite"; }
    std::filesystem::path envelopePath() const { return m_folder / "transfer-envelope.json"; }
    void writeEnvelope(const VaultRootKey& key, const TransferCode& code) const
    {
        vaulttest::writeText(envelopePath(), TransferEnvelope::seal(key, code));
    }
    VaultUnlockOutcome unlock(const TransferCode& code, std::shared_ptr<const VaultKeyStore> store) const
    {
        return VaultUnlock(std::move(store), TransferEnvelopeStore(envelopePath()), vaultPath()).unlock(code);
    }
    VaultUnlockOutcome unlock(const TransferCode& code) const { return unlock(code, m_store); }
    VaultRootKey storedKey() const { return m_store->load()->value(); }

    TemporaryFolder m_folder;
    const VaultRootKey m_vaultKey = vaulttest::keyFromSeed(41);  // the key the copied meetings need
    const VaultRootKey m_localKey = vaulttest::keyFromSeed(42);  // what this machine holds now
    const TransferCode m_code = *TransferCode::parse("ABCDE-FGHJK-MNPQR-STVWX");
    std::shared_ptr<KeyFileVaultKeyStore> m_store = std::make_shared<KeyFileVaultKeyStore>(
        m_folder / "keys" / "root.key", false, KeyFileVaultKeyStore::Purpose::keyringStandIn);
};

TEST_F(Unlock, RightCodeSavesTheKeyThatOpensTheMeetings)
{
    writeEnvelope(m_vaultKey, m_code);
    EXPECT_EQ(unlock(*TransferCode::parse("abcde fghjk mnpqr stvwx")), VaultUnlockOutcome{VaultUnlockOutcome::Kind::unlocked});
    EXPECT_EQ(storedKey(), m_vaultKey);
    EXPECT_EQ(VaultDatabaseProbe::check(vaultPath(), VaultKeyDerivation::databaseKey(storedKey())).result,
              VaultDatabaseProbe::Result::opens);
    EXPECT_TRUE(std::filesystem::exists(envelopePath())) << "the envelope is neither deleted nor rewritten";
    EXPECT_EQ(unlock(m_code).kind, VaultUnlockOutcome::Kind::unlocked) << "the same envelope opens again";
}

TEST_F(Unlock, ForeignEnvelopeLeavesTheOldKeyWorking)
{
    ASSERT_TRUE(m_store->save(m_vaultKey));  // this machine's key opens its meetings
    const VaultRootKey foreign = vaulttest::keyFromSeed(99);
    writeEnvelope(foreign, m_code);  // sound, opens with the code, but sealed for another vault
    EXPECT_EQ(unlock(m_code), VaultUnlockOutcome{VaultUnlockOutcome::Kind::keyForOtherVault});
    EXPECT_EQ(storedKey(), m_vaultKey) << "this machine's only key must survive a foreign envelope";
    EXPECT_EQ(VaultDatabaseProbe::check(vaultPath(), VaultKeyDerivation::databaseKey(storedKey())).result,
              VaultDatabaseProbe::Result::opens);
}

TEST_F(Unlock, OutcomesForEveryOtherCase)
{
    using Kind = VaultUnlockOutcome::Kind;
    const auto noCustody = VaultUnlockOutcome{Kind::couldNotStoreKey, "this build has no key custody"};
    auto failing = std::make_shared<ScriptedKeychain>();
    failing->addFailure = VaultKeychainStatus{VaultKeychainStatus::Code::failed, "read-only keyring"};
    struct Case {
        const char* name;
        std::function<void()> prepare;
        TransferCode code;
        std::shared_ptr<const VaultKeyStore> store;
        VaultUnlockOutcome::Kind outcome;
    };
    const Case cases[] = {
        {"no envelope", [] {}, m_code, m_store, Kind::noEnvelope},
        {"damaged envelope", [&] { vaulttest::writeText(envelopePath(), "{\"schema\":2}"); }, m_code, m_store,
         Kind::envelopeDamaged},
        {"wrong code", [&] { writeEnvelope(m_vaultKey, m_code); }, TransferCode::generate(), m_store, Kind::wrongCode},
        {"wrong code without custody", [&] { writeEnvelope(m_vaultKey, m_code); }, TransferCode::generate(), nullptr,
         Kind::wrongCode},
        {"right code without custody", [&] { writeEnvelope(m_vaultKey, m_code); }, m_code, nullptr,
         Kind::couldNotStoreKey},
        {"store refuses", [&] { writeEnvelope(m_vaultKey, m_code); }, m_code,
         std::make_shared<KeychainVaultKeyStore>(false, failing), Kind::couldNotStoreKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(envelopePath());
        c.prepare();
        const VaultUnlockOutcome outcome = unlock(c.code, c.store);
        EXPECT_EQ(outcome.kind, c.outcome);
        EXPECT_EQ(storedKey(), m_localKey);
        if (!c.store && c.outcome == Kind::couldNotStoreKey) {
            EXPECT_EQ(outcome, noCustody);
        }
    }
}

TEST_F(Unlock, WithoutAVaultDatabaseTheKeyIsSavedUnproven)
{
    std::filesystem::remove(vaultPath());
    writeEnvelope(m_vaultKey, m_code);
    EXPECT_EQ(unlock(m_code).kind, VaultUnlockOutcome::Kind::unlocked);
    EXPECT_EQ(storedKey(), m_vaultKey);
}

TEST(VaultDatabaseProbe, TellsARejectedKeyFromAnUncheckableFile)
{
    TemporaryFolder folder;
    const VaultDatabaseKey right = VaultKeyDerivation::databaseKey(vaulttest::keyFromSeed(1));
    const VaultDatabaseKey wrong = VaultKeyDerivation::databaseKey(vaulttest::keyFromSeed(2));
    ASSERT_TRUE(vaulttest::createVaultDatabase(folder / "vault.sqlite", right));
    EXPECT_EQ(VaultDatabaseProbe::check(folder / "vault.sqlite", right).result, VaultDatabaseProbe::Result::opens);
    EXPECT_EQ(VaultDatabaseProbe::check(folder / "vault.sqlite", wrong).result, VaultDatabaseProbe::Result::keyRejected);
    EXPECT_EQ(VaultDatabaseProbe::check(folder / "missing.sqlite", right).result, VaultDatabaseProbe::Result::noDatabase);
    std::filesystem::create_directory(folder / "folder.sqlite");
    EXPECT_EQ(VaultDatabaseProbe::check(folder / "folder.sqlite", right).result, VaultDatabaseProbe::Result::failed);
    const auto before = vaulttest::readFile(folder / "vault.sqlite");
    (void)VaultDatabaseProbe::check(folder / "vault.sqlite", wrong);
    EXPECT_EQ(vaulttest::readFile(folder / "vault.sqlite"), before) << "probing never writes";
}

}  // namespace
