// Against the real Secret Service of the test session (gnome-keyring, unlocked).
#include "Settings/Store/KeychainHelper.h"
#include "Settings/UI/ApiKeyFieldModel.h"
#include "Support/SerialQueue.h"

#include "SettingsTestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <future>

namespace {

class KeychainHelperTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const auto& service : {m_service, m_otherService}) {
            (void)SecretStore::remove({{"service", service}});
        }
    }

    // A service of its own per test, so parallel runs never see each other's items.
    static std::string uniqueService()
    {
        return "com.tallyhollow.test." + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    }

    const std::string m_service = uniqueService();
    const std::string m_otherService = uniqueService();
};

TEST_F(KeychainHelperTest, AddsUpdatesReadsAndDeletesOneItemPerAccount)
{
    EXPECT_EQ(KeychainHelper::read("openAIAPIKey", m_service), std::nullopt) << "not found";

    ASSERT_TRUE(KeychainHelper::save("openAIAPIKey", "sk-first", m_service));
    ASSERT_TRUE(KeychainHelper::save("openAIAPIKey", "  sk-second with spaces ", m_service));
    EXPECT_EQ(KeychainHelper::read("openAIAPIKey", m_service), "  sk-second with spaces ");

    ASSERT_TRUE(KeychainHelper::remove("openAIAPIKey", m_service));
    EXPECT_EQ(KeychainHelper::read("openAIAPIKey", m_service), std::nullopt);
    const auto again = KeychainHelper::remove("openAIAPIKey", m_service);
    ASSERT_TRUE(again) << "a missing item is no error";
    EXPECT_FALSE(*again);
}

TEST_F(KeychainHelperTest, AccountsAndServicesAreSeparateItems)
{
    ASSERT_TRUE(KeychainHelper::save("askChatAPIKey", "chat", m_service));
    ASSERT_TRUE(KeychainHelper::save("askEmbeddingAPIKey", "embedding", m_service));
    ASSERT_TRUE(KeychainHelper::save("askChatAPIKey", "elsewhere", m_otherService));
    ASSERT_TRUE(KeychainHelper::remove("askEmbeddingAPIKey", m_service));
    EXPECT_EQ(KeychainHelper::read("askChatAPIKey", m_service), "chat");
    EXPECT_EQ(KeychainHelper::read("askChatAPIKey", m_otherService), "elsewhere");
    EXPECT_EQ(KeychainHelper::baseQuery("askChatAPIKey", m_service),
              (SecretStore::Attributes{{"service", m_service}, {"account", "askChatAPIKey"}}));
}

TEST_F(KeychainHelperTest, TextThatIsNotUtf8IsNeitherSavedNorRead)
{
    const auto refused = KeychainHelper::save("openAIAPIKey", "\xff\xfe", m_service);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, KeychainError::Kind::invalidText);

    ASSERT_TRUE(SecretStore::store(KeychainHelper::baseQuery("openAIAPIKey", m_service), "test", {"\xc3\x28", "text/plain"}));
    EXPECT_EQ(KeychainHelper::read("openAIAPIKey", m_service), std::nullopt);
}

TEST_F(KeychainHelperTest, SettingsKeepTheirApiKeysInTheKeyring)
{
    SettingsFolder folder;
    const auto settings = folder.openSettings(m_service);
    EXPECT_EQ(settings->openAIAPIKey(), QString());

    ASSERT_TRUE(settings->setOpenAIAPIKey(QStringLiteral("sk-öpen ")));
    ASSERT_TRUE(settings->setAskChatAPIKey(QStringLiteral("chat-key")));
    EXPECT_EQ(settings->openAIAPIKey(), QStringLiteral("sk-öpen "));
    EXPECT_EQ(KeychainHelper::read("openAIAPIKey", m_service), "sk-\xc3\xb6pen ");
    EXPECT_EQ(settings->askEmbeddingAPIKey(), QString());

    ASSERT_TRUE(settings->setOpenAIAPIKey(QString()));
    EXPECT_EQ(settings->openAIAPIKey(), QString()) << "clearing deletes the item";
    EXPECT_EQ(KeychainHelper::read("openAIAPIKey", m_service), std::nullopt);
    EXPECT_EQ(settings->askChatAPIKey(), QStringLiteral("chat-key"));
    EXPECT_FALSE(folder.readRaw().contains("chat-key")) << "keys never reach the settings file";
}

TEST_F(KeychainHelperTest, TheKeyFieldSavesLoadsAndClearsOffTheGuiThread)
{
    SettingsFolder folder;
    const auto settings = folder.openSettings(m_service);
    SerialQueue keyring("keyring");
    ApiKeyFieldModel field(*settings, APIKeyAccount::openAIAPIKey, keyring);
    QSignalSpy finished(&field, &ApiKeyFieldModel::saveFinished);

    field.save(QStringLiteral("sk-typed"));
    ASSERT_TRUE(QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, 10000));
    EXPECT_TRUE(finished.takeFirst().at(0).toBool());
    EXPECT_EQ(field.text(), QStringLiteral("sk-typed"));
    EXPECT_TRUE(field.errorText().isEmpty());
    EXPECT_EQ(settings->openAIAPIKey(), QStringLiteral("sk-typed"));

    ApiKeyFieldModel reopened(*settings, APIKeyAccount::openAIAPIKey, keyring);
    reopened.load();
    ASSERT_TRUE(QTest::qWaitFor([&reopened] { return !reopened.busy(); }, 10000));
    EXPECT_EQ(reopened.text(), QStringLiteral("sk-typed"));

    field.save(QString());
    ASSERT_TRUE(QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, 10000));
    EXPECT_TRUE(finished.takeFirst().at(0).toBool());
    EXPECT_EQ(settings->openAIAPIKey(), QString());
}

// A field closed while its keyring calls wait in the queue (a pane closed mid-read): the answers
// are dropped on the main thread; before, the continuation's destroyed context aborted the process.
TEST_F(KeychainHelperTest, AFieldClosedBeforeTheKeyringAnswersDropsTheAnswers)
{
    SettingsFolder folder;
    const auto settings = folder.openSettings(m_service);
    SerialQueue keyring("keyring");
    std::promise<void> release;
    auto held = keyring.submit([gate = release.get_future().share()] {
        gate.wait();
        return 0;
    });
    {
        ApiKeyFieldModel field(*settings, APIKeyAccount::openAIAPIKey, keyring);
        field.load();
        field.save(QStringLiteral("sk-late"));
    }
    release.set_value();
    auto drained = keyring.submit([] { return 0; });
    ASSERT_TRUE(QTest::qWaitFor([&drained] { return drained.isFinished(); }, 30'000));
    QCoreApplication::processEvents();
    EXPECT_EQ(settings->openAIAPIKey(), QStringLiteral("sk-late")) << "the save itself still ran";
}

}  // namespace
