// The built-in embedding road through the real runtime supervisor over the llama-server
// stand-in: the question is templated, windows are not, and every lease is given back.
#include "AskTestSupport.h"

#include "Ask/AskIndexStamp.h"
#include "Ask/AskLive.h"
#include "RuntimeStandIn.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace {

using namespace meetingstest;
using namespace asktest;

LlamaModelCatalog::Entry qwen3Entry()
{
    LlamaModelCatalog::Entry entry;
    entry.id = "qwen3-embedding:0.6b";
    entry.slot = "qwen3-embedding-0.6b";
    entry.role = LlamaModelCatalog::Role::embedding;
    entry.pooling = LlamaModelCatalog::Pooling::last;
    return entry;
}

const std::vector<LlamaModelCatalog::Entry> catalogue = {qwen3Entry()};

class BuiltInRoad : public FileDatabaseTest {
protected:
    void SetUp() override
    {
        FileDatabaseTest::SetUp();
        addLibrary(*this, *database);
        nlohmann::json map = nlohmann::json::object();
        for (const auto& [word, dimension] : concepts()) map[word] = dimension;
        std::ofstream(folder / "concepts.json") << map.dump();
        runtime.embeddingSlot = "qwen3-embedding-0.6b";
        runtime.always = {{"STANDIN_CONCEPTS", (folder / "concepts.json").string()},
                          {"STANDIN_EMBEDDING_DIM", "1024"},
                          {"STANDIN_REQUEST_LOG", (folder / "runtime.jsonl").string()}};
        supervisor = runtime.make();
        settings = std::make_unique<AppSettings>(SettingsFile::open(folder / "settings.json"), folder / "store",
                                                 "com.tallyhollow.tests.ask-builtin");
    }
    void TearDown() override { supervisor->shutdownNow(); }

    std::vector<nlohmann::json> runtimeRequests()
    {
        std::vector<nlohmann::json> found;
        std::ifstream log(folder / "runtime.jsonl");
        for (std::string line; std::getline(log, line);) found.push_back(nlohmann::json::parse(line));
        return found;
    }

    runtime_test::RuntimeStandIn runtime;
    std::shared_ptr<LlamaServerSupervisor> supervisor;
    std::unique_ptr<AppSettings> settings;
    QNetworkAccessManager session;
};

TEST_P(BuiltInRoad, IndexesAndAnswersThroughTheSupervisor)
{
    StandIn chat;
    AskSettingsState ask;
    ask.chatProvider = AskProvider::openAICompatible;
    ask.chatEndpoint = chat.endpoint();
    ask.chatModelName = "answers";
    ASSERT_TRUE(settings->setAsk(ask));
    AskLiveServices services {database, settings.get(), supervisor, nullptr, &session, catalogue, {}};

    const auto notDownloaded = finish(AskLive::readiness(services));
    EXPECT_EQ(notDownloaded.kind, AskIndexerReadiness::Kind::unavailable);
    EXPECT_EQ(notDownloaded.message, "the embedding model isn't downloaded");

    // The inventory is the only missing piece here: the index is built with the same embedding.
    AskIndexer::Wiring wiring;
    wiring.meetings = database;
    wiring.currentModelID = [] { return AskIndexStamp::of("qwen3-embedding:0.6b", catalogue); };
    wiring.readiness = [this]() -> QCoro::Task<AskIndexerReadiness> {
        const BuiltInEmbedding embedding {"qwen3-embedding:0.6b", supervisor.get(), catalogue, {}};
        co_return AskIndexerReadiness::ready({AskIndexStamp::of("qwen3-embedding:0.6b", catalogue),
                                              [embedding](std::vector<std::string> texts) {
                                                  return embedding.embedDocuments(std::move(texts));
                                              }});
    };
    AskIndexer indexer(std::move(wiring));
    finish(indexer.indexNow(), 120'000);
    ASSERT_FALSE(indexer.pausedReason()) << askPausedReasonText(*indexer.pausedReason());
    EXPECT_EQ(indexer.coverage(), (AskIndexCoverage {8, 8}));
    EXPECT_EQ(supervisor->leases(), 0);
    EXPECT_EQ(database->askStaleMeetingIDs(1, "qwen3-embedding:0.6b+last", std::nullopt).value().size(), 0u);

    auto thread = AskThread::live(services);
    finish(thread->ask("Are we recruiting staff?"), 120'000);
    const auto& exchange = thread->exchanges().back();
    ASSERT_TRUE(exchange.answer) << exchange.failure.value_or("");
    ASSERT_FALSE(exchange.answer->citations.empty());
    EXPECT_EQ(exchange.answer->citations.front().slug, "slug-M3");
    EXPECT_EQ(supervisor->leases(), 0);

    const auto requests = runtimeRequests();
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
        EXPECT_EQ(request["path"], "/v1/embeddings");
        EXPECT_EQ(request["body"]["model"], "qwen3-embedding-0.6b") << "served under its slot";
    }
    const auto question = requests.back()["body"]["input"];
    EXPECT_EQ(question, nlohmann::json::array(
                            {"Instruct: Given a question, retrieve the meeting excerpt that answers it\nQuery: Are we recruiting staff?"}));
    for (std::size_t i = 0; i + 1 < requests.size(); ++i) {
        for (const auto& window : requests[i]["body"]["input"]) {
            EXPECT_NE(window.get<std::string>().rfind("Instruct:", 0), 0u) << "windows go bare";
        }
    }
}

TEST_P(BuiltInRoad, ARuntimeThatCannotStartLeavesNoLease)
{
    runtime.always["STANDIN_EXIT_AT_START"] = "error: no model";
    AskSettingsState ask;
    ask.chatProvider = AskProvider::openAICompatible;
    ask.chatEndpoint = "http://127.0.0.1:9/v1";
    ask.chatModelName = "answers";
    ASSERT_TRUE(settings->setAsk(ask));
    AskLiveServices services {database, settings.get(), supervisor, nullptr, &session, catalogue, {}};
    auto thread = AskThread::live(services);
    finish(thread->ask("Are we recruiting staff?"), 120'000);
    const auto& exchange = thread->exchanges().back();
    ASSERT_TRUE(exchange.failure);
    EXPECT_EQ(exchange.failureKind, std::nullopt);
    EXPECT_EQ(supervisor->leases(), 0);
}

INSTANTIATE_TEST_SUITE_P(Encrypted, BuiltInRoad, ::testing::Values(Storage::encrypted), storageName);

}  // namespace
