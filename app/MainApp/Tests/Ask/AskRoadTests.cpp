// Ask end to end on the encrypted meetings database, against a loopback stand-in that speaks
// the OpenAI-compatible protocol: indexing, retrieval quality, cited answers and refusals.
#include "AskTestSupport.h"

#include "Ask/AskLive.h"
#include "Ask/AskThread.h"
#include "Settings/Store/KeychainHelper.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace {

using namespace meetingstest;
using namespace asktest;

class AskRoad : public FileDatabaseTest {
protected:
    void SetUp() override
    {
        FileDatabaseTest::SetUp();
        addLibrary(*this, *database);
        settings = std::make_unique<AppSettings>(SettingsFile::open(folder / "settings.json"), folder / "store", keychainService);
        (void)KeychainHelper::remove("askChatAPIKey", keychainService);
        (void)KeychainHelper::remove("askEmbeddingAPIKey", keychainService);
    }
    void TearDown() override
    {
        (void)KeychainHelper::remove("askChatAPIKey", keychainService);
        (void)KeychainHelper::remove("askEmbeddingAPIKey", keychainService);
    }

    void pointAt(const std::string& embeddingEndpoint, const std::string& chatEndpoint)
    {
        AskSettingsState ask;
        ask.chatProvider = AskProvider::openAICompatible;
        ask.chatEndpoint = chatEndpoint;
        ask.chatModelName = "answers";
        ask.embeddingProvider = AskProvider::openAICompatible;
        ask.embeddingEndpoint = embeddingEndpoint;
        ask.embeddingModelName = "concepts";
        ASSERT_TRUE(settings->setAsk(ask));
    }
    AskLiveServices services()
    {
        return {database, settings.get(), nullptr, nullptr, &session, {},
                [this](double seconds, CancellationToken) -> QCoro::Task<> {
                    waits.push_back(seconds);
                    co_return;
                }};
    }
    void indexAll()
    {
        auto indexer = AskIndexer::live(services(), [] { return false; }, [] { return std::nullopt; });
        finish(indexer->indexNow());
        ASSERT_FALSE(indexer->pausedReason()) << askPausedReasonText(*indexer->pausedReason());
        finish(indexer->refreshCoverage());
        EXPECT_EQ(indexer->coverage(), (AskIndexCoverage {8, 8}));
    }
    std::expected<AskAnswer, AskFailure> ask(const std::string& question, const std::string& workspace = "personal")
    {
        EXPECT_TRUE(settings->setActiveWorkspaceID(QString::fromStdString(workspace)));
        auto thread = AskThread::live(services());
        finish(thread->ask(question));
        const auto& exchange = thread->exchanges().back();
        if (exchange.answer) return *exchange.answer;
        return std::unexpected(AskFailure {exchange.failure.value_or(""), exchange.failureKind});
    }

    const std::string keychainService = "com.tallyhollow.tests.ask";
    std::unique_ptr<AppSettings> settings;
    QNetworkAccessManager session;
    std::vector<double> waits;
};

TEST_P(AskRoad, EveryQuestionCitesItsMeetingFirst)
{
    StandIn standIn;
    pointAt(standIn.endpoint(), standIn.endpoint());
    indexAll();
    for (const auto& request : standIn.requests("/v1/embeddings")) {
        EXPECT_FALSE(request["headers"].contains("Authorization")) << "no key, no header";
        EXPECT_LE(request["body"]["input"].size(), 16u) << "windows go in batches of 16";
    }

    struct Case {
        std::string question;
        std::string workspace;
        std::optional<std::string> firstMeeting;  // none: no answer
        std::int64_t turn = 0;
        std::optional<std::int64_t> meetingsRead;
    };
    const Case cases[] = {
        {"How much money are we saving on expenses?", "personal", "slug-M1", 0, {}},  // paraphrase: vectors only
        {"Was the date delayed?", "personal", "slug-M2", 0, {}},
        {"Is marketing preparing an announcement?", "personal", "slug-M2", 0, {}},
        {"Are we recruiting staff?", "personal", "slug-M3", 0, {}},
        {"Which building do we relocate to?", "personal", "slug-M4", 0, {}},
        {"What currency does billing use?", "personal", "slug-M6", 0, {}},
        {"Zephyrine audit cost", "personal", "slug-M5", 0, {}},  // the keyword only the library search ranks first
        {"Tell me about the weather on Mars", "personal", std::nullopt, 0, {}},
        {"Who joins the offsite trip?", "personal", std::nullopt, 0, {}},  // only in the other workspace
        {"Who joins the offsite trip?", "work", "slug-M7", 0, 2},
        {"What about the offsite and the storage vendor price?", "work", "slug-M8", 0, 2},  // across two meetings
        {"What did the finance people say about the budget?", "personal", "slug-M1", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question + " in " + c.workspace);
        standIn.clearLog();
        const auto answer = ask(c.question, c.workspace);
        ASSERT_TRUE(answer) << answer.error().message;
        if (!c.firstMeeting) {
            EXPECT_EQ(answer->confidence, AskConfidence::noAnswer);
            EXPECT_TRUE(answer->citations.empty());
            EXPECT_TRUE(standIn.requests("/v1/chat/completions").empty()) << "no answer, no chat request";
            continue;
        }
        ASSERT_FALSE(answer->citations.empty()) << answer->text;
        EXPECT_EQ(answer->citations.front().slug, *c.firstMeeting) << answer->text;
        EXPECT_EQ(answer->citations.front().turnIdx, c.turn);
        if (c.meetingsRead) {
            EXPECT_EQ(answer->meetingsRead, *c.meetingsRead);
        }
        EXPECT_FALSE(answer->isOnDevice);
        EXPECT_EQ(answer->provenance,
                  "AI answers via 127.0.0.1 · answers · meeting excerpts are sent to this endpoint");
    }
}

TEST_P(AskRoad, KeysFromTheKeyringGoWithTheirRequests)
{
    StandIn standIn;
    pointAt(standIn.endpoint(), standIn.endpoint());
    if (!settings->setAskEmbeddingAPIKey("embed-key") || !settings->setAskChatAPIKey("chat-key")) {
        GTEST_SKIP() << "no keyring on this session bus";
    }
    indexAll();
    const auto answer = ask("Are we recruiting staff?");
    ASSERT_TRUE(answer) << answer.error().message;
    for (const auto& request : standIn.requests("/v1/embeddings")) {
        EXPECT_EQ(request["headers"]["Authorization"], "Bearer embed-key");
    }
    const auto chats = standIn.requests("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0]["headers"]["Authorization"], "Bearer chat-key");
    EXPECT_EQ(chats[0]["body"]["messages"][0]["content"].get<std::string>().size(), 1015u) << "the system text";
}

TEST_P(AskRoad, UnconfirmedServersReceiveNothing)
{
    StandIn standIn;
    // An HTTPS embedding server nobody confirmed: refused before anything is sent.
    pointAt("https://embeddings.example.invalid/v1", standIn.endpoint());
    EXPECT_EQ(settings->askIndexingRemoteVerdict(), RemoteProcessingGate::Verdict::needsAcceptance);
    const auto refused = ask("Are we recruiting staff?");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AskError::remoteNotAccepted);
    EXPECT_EQ(refused.error().message,
              "Ask points at a server you haven't confirmed, so nothing was sent. Open Settings → Ask to review it.");
    const auto readiness = finish(AskLive::readiness(services()));
    EXPECT_EQ(readiness.kind, AskIndexerReadiness::Kind::unavailable);
    EXPECT_EQ(readiness.message, "the embedding server isn't confirmed");
    EXPECT_TRUE(standIn.requests().empty());

    // Only the chat server unconfirmed: retrieval runs on the loopback embedder, chat gets nothing.
    pointAt(standIn.endpoint(), "https://chat.example.invalid/v1");
    indexAll();
    standIn.clearLog();
    const auto chatRefused = ask("Are we recruiting staff?");
    ASSERT_FALSE(chatRefused);
    EXPECT_EQ(chatRefused.error().kind, AskError::remoteNotAccepted);
    EXPECT_EQ(standIn.requests("/v1/embeddings").size(), 1u) << "the question was embedded";
    EXPECT_TRUE(standIn.requests("/v1/chat/completions").empty());
}

TEST_P(AskRoad, NothingConfiguredAndServerFailures)
{
    AskSettingsState ask;  // built-in roads, and no runtime in this test
    ASSERT_TRUE(settings->setAsk(ask));
    const auto refused = this->ask("Are we recruiting staff?");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AskError::notConfigured) << "the catalogue has no embedding model";

    StandIn failing(Environment {{"STANDIN_EMBED_STATUSES", "503,503,503"}, {"STANDIN_EMBED_ERROR", "model overloaded"}});
    pointAt(failing.endpoint(), failing.endpoint());
    const auto failed = this->ask("Are we recruiting staff?");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, std::nullopt);
    EXPECT_NE(failed.error().message.find("Embeddings request failed (HTTP 503)"), std::string::npos);
    EXPECT_EQ(failing.requests("/v1/embeddings").size(), 3u) << "three attempts";
    EXPECT_EQ(waits, (std::vector<double> {0.5, 1.0}));

    waits.clear();
    StandIn refusing(Environment {{"STANDIN_EMBED_STATUSES", "429,429"}, {"STANDIN_EMBED_ERROR", "rate limited"}});
    pointAt(refusing.endpoint(), refusing.endpoint());
    const auto limited = this->ask("Are we recruiting staff?");
    ASSERT_FALSE(limited);
    EXPECT_EQ(refusing.requests("/v1/embeddings").size(), 1u) << "429 is not retried";
    EXPECT_TRUE(waits.empty());

    StandIn shuffled(Environment {{"STANDIN_EMBED_SHUFFLE", "1"}});
    pointAt(shuffled.endpoint(), shuffled.endpoint());
    indexAll();  // reversed items with their indices land in order: the answers below still cite right
    const auto answer = this->ask("Are we recruiting staff?");
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->citations.front().slug, "slug-M3");
}

INSTANTIATE_TEST_SUITE_P(Encrypted, AskRoad, ::testing::Values(Storage::encrypted), storageName);

}  // namespace
