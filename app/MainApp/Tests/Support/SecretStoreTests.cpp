// Against the real Secret Service of the test session (gnome-keyring, unlocked).
#include "Support/Platform/SecretStore.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace {

class SecretStoreItems : public ::testing::Test {
protected:
    // A service name of its own per test, so runs never see each other's items.
    SecretStore::Attributes item(const std::string& account) const { return {{"service", m_service}, {"account", account}}; }
    void TearDown() override
    {
        (void)SecretStore::remove({{"service", m_service}});
    }

    const std::string m_service = "com.tallyhollow.test." + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
};

TEST_F(SecretStoreItems, AddUpdateReadAndDelete)
{
    const auto missing = SecretStore::lookup(item("alice"));
    ASSERT_TRUE(missing) << missing.error().detail;
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(SecretStore::store(item("alice"), "Test key", {"first", "text/plain"}));
    ASSERT_TRUE(SecretStore::store(item("bob"), "Test key", {"other", "text/plain"}));
    ASSERT_TRUE(SecretStore::store(item("alice"), "Test key", {"second", "text/plain"}));  // replaces, not adds

    const auto alice = SecretStore::lookup(item("alice"));
    ASSERT_TRUE(alice && alice->has_value());
    EXPECT_EQ((*alice)->bytes, "second");
    EXPECT_EQ(SecretStore::lookup(item("bob"))->value().bytes, "other");

    EXPECT_EQ(SecretStore::remove(item("alice")), true);
    EXPECT_EQ(SecretStore::remove(item("alice")), false);
    EXPECT_FALSE(SecretStore::lookup(item("alice"))->has_value());
    EXPECT_TRUE(SecretStore::lookup(item("bob"))->has_value());
}

TEST_F(SecretStoreItems, BinarySecretsRoundTripByteForByte)
{
    std::string bytes(32, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = char(255 - i * 7);
    }
    SecretStore::Attributes attributes = item("vault");
    attributes["accessGroup"] = "group.test";
    ASSERT_TRUE(SecretStore::store(attributes, "Vault key", {bytes, "application/octet-stream"}));
    const auto read = SecretStore::lookup(attributes);
    ASSERT_TRUE(read && read->has_value());
    EXPECT_EQ((*read)->bytes, bytes);
    // An item with an extra attribute still answers a lookup by service and account.
    EXPECT_TRUE(SecretStore::lookup(item("vault"))->has_value());
}

}  // namespace
