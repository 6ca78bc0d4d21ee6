#include "Vault/TransferCode.h"
#include "Vault/VaultCrypto.h"
#include "Vault/VaultKeyProvider.h"
#include "Vault/VaultKeys.h"

#include "VaultTestSupport.h"

#include <QDebug>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

namespace {

std::vector<std::uint8_t> hex(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(std::uint8_t(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

std::span<const std::uint8_t> utf8(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::uint8_t> hkdf(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                               std::span<const std::uint8_t> info, std::size_t length = 32)
{
    std::vector<std::uint8_t> out(length);
    vaultcrypto::hkdfSha256(ikm, salt, info, out);
    return out;
}

template <std::size_t N>
std::vector<std::uint8_t> bytes(std::span<const std::uint8_t, N> span)
{
    return {span.begin(), span.end()};
}

TEST(Hkdf, Rfc5869TestCases)
{
    struct Case {
        const char* name;
        std::string ikm, salt, info;
        std::size_t length;
        std::string okm;
    };
    std::string longIkm, longSalt, longInfo;
    for (int i = 0x00; i <= 0x4f; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", i);
        longIkm += two;
        std::snprintf(two, sizeof two, "%02x", i + 0x60);
        longSalt += two;
        std::snprintf(two, sizeof two, "%02x", i + 0xb0);
        longInfo += two;
    }
    const Case cases[] = {
        {"A.1 basic", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
         "f0f1f2f3f4f5f6f7f8f9", 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"A.2 long inputs", longIkm, longSalt, longInfo, 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8"
         "367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"A.3 no salt, no info", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hkdf(hex(c.ikm), hex(c.salt), hex(c.info), c.length), hex(c.okm));
    }
}

TEST(VaultRootKey, AcceptsExactly32Bytes)
{
    for (const std::size_t size : {0u, 31u, 33u}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(VaultRootKey::fromRawBytes(std::span<const std::uint8_t>(std::vector<std::uint8_t>(size, 1))));
    }
    const auto bytes32 = vaulttest::randomBytes(32);
    const auto key = VaultRootKey::fromRawBytes(std::span<const std::uint8_t>(bytes32));
    ASSERT_TRUE(key);
    EXPECT_EQ(bytes(key->rawBytes()), bytes32);

    auto other = bytes32;
    other[31] ^= 1;
    EXPECT_EQ(*key, *VaultRootKey::fromRawBytes(std::span<const std::uint8_t>(bytes32)));
    EXPECT_NE(*key, *VaultRootKey::fromRawBytes(std::span<const std::uint8_t>(other)));
    EXPECT_NE(VaultRootKey::generate(), VaultRootKey::generate());
}

TEST(VaultKeyMaterial, PrintsOnlyRedactedText)
{
    const VaultRootKey root = vaulttest::keyFromSeed(1);
    const VaultDatabaseKey database = VaultKeyDerivation::databaseKey(root);
    const TransferCode code = TransferCode::generate();

    std::ostringstream stream;
    stream << root << ' ' << database << ' ' << code;
    EXPECT_EQ(stream.str(), "VaultRootKey(redacted) VaultDatabaseKey(redacted) TransferCode(redacted)");

    QString logged;
    QDebug(&logged) << root << database << code;
    EXPECT_EQ(logged.trimmed(), "VaultRootKey(redacted) VaultDatabaseKey(redacted) TransferCode(redacted)");

    // GoogleTest's own failure messages go through operator<< too.
    EXPECT_EQ(::testing::PrintToString(root), "VaultRootKey(redacted)");
    EXPECT_EQ(::testing::PrintToString(code), "TransferCode(redacted)");
    EXPECT_EQ(logged.indexOf(QString::fromLatin1(code.normalized().data(), 20)), -1);
}

TEST(VaultKeyDerivation, EachLabelAndInputChangesTheKey)
{
    const VaultRootKey root = vaulttest::keyFromSeed(3);
    const auto salt = utf8(VaultKeyDerivation::salt);
    std::array<std::uint8_t, 16> keyID{};
    keyID.fill(0x42);

    // The derivations are plain HKDF over the stated labels, not truncated or padded.
    EXPECT_EQ(bytes(VaultKeyDerivation::databaseKey(root).raw()),
              hkdf(root.rawBytes(), salt, utf8("quillmoor.pyx.oxbow-gate.v1")));
    EXPECT_NE(bytes(VaultKeyDerivation::databaseKey(root).raw()),
              hkdf(root.rawBytes(), salt, utf8("quillmoor.pyx.oxbow-gate.v2")));
    const auto label = utf8("quillmoor.pyx.lanterns-plumage.v1");
    // Sized up front: GCC 12 at -O2 misreads a grow-by-insert here as out of bounds.
    std::vector<std::uint8_t> artifactInfo(label.size() + keyID.size());
    std::copy(keyID.begin(), keyID.end(), std::copy(label.begin(), label.end(), artifactInfo.begin()));
    ASSERT_EQ(artifactInfo.size(), 49u);
    EXPECT_EQ(bytes(VaultKeyDerivation::artifactKey(root, keyID).bytes()), hkdf(root.rawBytes(), salt, artifactInfo));
    EXPECT_EQ(VaultKeyDerivation::salt.size(), 30u);

    auto otherID = keyID;
    otherID[15] ^= 0x01;
    EXPECT_NE(VaultKeyDerivation::artifactKey(root, keyID), VaultKeyDerivation::artifactKey(root, otherID));
    EXPECT_EQ(VaultKeyDerivation::artifactKey(root, keyID), VaultKeyDerivation::artifactKey(root, keyID));
    EXPECT_NE(bytes(VaultKeyDerivation::databaseKey(root).raw()),
              bytes(VaultKeyDerivation::artifactKey(root, keyID).bytes()));
    EXPECT_NE(VaultKeyDerivation::databaseKey(root), VaultKeyDerivation::databaseKey(vaulttest::keyFromSeed(4)));

    const auto code = *TransferCode::parse("ABCDE-FGHJK-MNPQR-STVWX");
    std::array<std::uint8_t, 16> saltA{}, saltB{};
    saltB[0] = 1;
    EXPECT_NE(VaultKeyDerivation::transferWrapKey(code, saltA), VaultKeyDerivation::transferWrapKey(code, saltB));
    EXPECT_EQ(bytes(VaultKeyDerivation::transferWrapKey(code, saltA).bytes()),
              hkdf(utf8("ABCDEFGHJKMNPQRSTVWX"), saltA, utf8("quillmoor.larkspurs.dunes.v1")));
}

TEST(VaultDatabaseKey, SqlcipherLiteralIsRawKeyForm)
{
    const VaultDatabaseKey key(std::span<const std::uint8_t, 32>(vaulttest::randomBytes(32).data(), 32));
    const std::string literal = key.sqlcipherLiteral();
    ASSERT_EQ(literal.size(), 67u);
    EXPECT_TRUE(literal.starts_with("x'"));
    EXPECT_TRUE(literal.ends_with("'"));
    EXPECT_EQ(literal.find_first_not_of("0123456789abcdef", 2), 66u);
    const auto array = key.rawArray();
    EXPECT_EQ(std::vector<std::uint8_t>(array.begin(), array.end()), bytes(key.raw()));
}

TEST(InMemoryVaultKeyProvider, KeepsItsKeyForEveryCallerAndThread)
{
    const InMemoryVaultKeyProvider empty(std::nullopt);
    EXPECT_FALSE(empty.currentKey());
    EXPECT_FALSE(empty.currentKey());

    const VaultRootKey key = vaulttest::keyFromSeed(9);
    const InMemoryVaultKeyProvider provider(key);
    std::vector<std::thread> readers;
    std::atomic<int> mismatches = 0;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                if (provider.currentKey() != key) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
