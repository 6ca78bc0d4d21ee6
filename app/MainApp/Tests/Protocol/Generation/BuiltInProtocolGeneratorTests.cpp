#include "Protocol/Generation/BuiltInProtocolGenerator.h"

#include "Inference/LocalRuntimeGate.h"

#include "ChatServer.h"

#include <gtest/gtest.h>

namespace {

using namespace chattest;

// Leases the test's own server: hands out its endpoint and records the context each lease asked for.
class LoopbackGate : public LocalRuntimeGate {
public:
    LoopbackGate(const LoopbackHttpServer& server, QNetworkAccessManager& session)
        : m_endpoint(LlamaEndpoint::make(server.port(), "runtime-key")), m_session(session)
    {
    }

    QCoro::Task<std::optional<LlamaRuntimeError>> runLeased(
        int contextTokens, std::function<QCoro::Task<void>(LocalRuntimeAccess)> operation) override
    {
        asked.push_back(contextTokens);
        if (failure) {
            co_return failure;
        }
        // Named, not a temporary: GCC 12 mishandles class temporaries inside coroutines.
        LocalRuntimeAccess access {m_endpoint, &m_session};
        auto running = operation(std::move(access));
        co_await std::move(running);
        co_return std::nullopt;
    }

    std::vector<int> asked;
    std::optional<LlamaRuntimeError> failure;

private:
    LlamaEndpoint m_endpoint;
    QNetworkAccessManager& m_session;
};

std::vector<LlamaModelCatalog::Entry> catalog()
{
    LlamaModelCatalog::Entry small;
    small.id = "gemma4:e2b-it-qat";
    small.slot = "gemma-small";
    small.maxContextTokens = 16384;
    LlamaModelCatalog::Entry open;
    open.id = "qwen:open";
    open.slot = "qwen-open";
    return {small, open};
}

class BuiltInGenerator : public ::testing::Test {
protected:
    BuiltInProtocolGenerator make(std::string model, std::function<void(const LLMCallUsage&)> onUsage = {})
    {
        return BuiltInProtocolGenerator(std::move(model), "English", gate, std::move(onUsage), catalog());
    }

    LoopbackHttpServer server;
    QNetworkAccessManager session;
    std::shared_ptr<LoopbackGate> gate = std::make_shared<LoopbackGate>(server, session);
};

TEST(BuiltInContext, GrowsWithTheInputInSteps)
{
    const struct {
        std::size_t characters;
        int tokens;
    } cases[] = {
        {0, 8192}, {6578, 8192}, {6579, 10240}, {20000, 14336}, {123314, 47104}, {123315, 49152}, {300000, 49152},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.characters);
        EXPECT_EQ(BuiltInProtocolGenerator::contextTokens(c.characters, std::nullopt), c.tokens);
    }
    // Never more than the model takes.
    EXPECT_EQ(BuiltInProtocolGenerator::contextTokens(300000, 32768), 32768);
    EXPECT_EQ(BuiltInProtocolGenerator::contextTokens(20000, 32768), 14336);
    EXPECT_EQ(BuiltInProtocolGenerator::contextTokens(6578, 4096), 4096);
}

TEST(BuiltInAnswers, ThinkBlocksAndChoicesAreUnwrapped)
{
    EXPECT_EQ(BuiltInProtocolGenerator::withoutReasoning("<think>\nshort plan\n</think>\n\n# Title line"), "# Title line");
    const std::string late = std::string(7000, 'o') + "</think>rest";
    EXPECT_EQ(BuiltInProtocolGenerator::withoutReasoning(late), late);
    EXPECT_EQ(BuiltInProtocolGenerator::withoutReasoning("<think>" + late), "rest");
    EXPECT_EQ(BuiltInProtocolGenerator::withoutReasoning("plain"), "plain");

    EXPECT_EQ(BuiltInProtocolGenerator::unwrapChoice(R"({"choice":"standup"})"), "standup");
    EXPECT_EQ(BuiltInProtocolGenerator::unwrapChoice("standup"), "standup");
    EXPECT_EQ(BuiltInProtocolGenerator::unwrapChoice(R"({"choice":3})"), R"({"choice":3})");
    EXPECT_EQ(BuiltInProtocolGenerator::unwrapChoice(R"(["standup"])"), R"(["standup"])");
}

TEST_F(BuiltInGenerator, AsksTheLeasedServerForTheServedModelWithItsKey)
{
    server.route("/v1/chat/completions", streamed(content("<think>plan</think>\n\n# Weekly sync") + done));
    std::vector<LLMCallUsage> usage;
    auto generator = make("gemma4:e2b-it-qat", [&](const LLMCallUsage& u) { usage.push_back(u); });
    const auto reply = QCoro::waitFor(generator.complete(std::string(3000, 's'), std::string(3579, 'u'), std::nullopt, {}));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "# Weekly sync");
    EXPECT_EQ(gate->asked, std::vector<int> {10240});
    const auto request = server.requestsTo("/v1/chat/completions").at(0);
    EXPECT_EQ(body(request)["model"], "gemma-small");
    EXPECT_EQ(body(request)["max_tokens"], 16000);
    EXPECT_EQ(request.header("Authorization"), "Bearer runtime-key");
    EXPECT_FALSE(body(request).contains("response_format"));
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].contentChars, 13);

    EXPECT_EQ(generator.outputProvenanceDescriptor(),
              (OutputProvenanceDescriptor {"local_ollama", "gemma4:e2b-it-qat", OutputExecution::local}));
    EXPECT_EQ(generator.capabilities(), (GeneratorCapabilities {16384, true, true}));
}

TEST_F(BuiltInGenerator, NeverLeasesMoreContextThanTheModelTakes)
{
    server.route("/v1/chat/completions", streamed(content("ok") + done));
    auto generator = make("gemma4:e2b-it-qat");
    ASSERT_TRUE(QCoro::waitFor(generator.complete(std::string(300000, 'x'), "u", std::nullopt, {})));
    auto open = make("qwen:open");
    ASSERT_TRUE(QCoro::waitFor(open.complete(std::string(300000, 'x'), "u", std::nullopt, {})));
    EXPECT_EQ(gate->asked, (std::vector<int> {16384, 49152}));
}

TEST_F(BuiltInGenerator, ChoicesAreSentAsAnAnswerFormatAndUnwrapped)
{
    server.route("/v1/chat/completions", streamed(content(R"({"choice":)") + content(R"("standup"})") + done));
    auto generator = make("gemma4:e2b-it-qat");
    const auto reply = QCoro::waitFor(generator.completeChoice("s", "u", {"standup", "general"}, 45.0, {}));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "standup");
    const auto sent = body(server.requests().back());
    EXPECT_EQ(sent["response_format"]["json_schema"]["schema"]["properties"]["choice"]["enum"],
              nlohmann::json::parse(R"(["standup","general"])"));
}

TEST_F(BuiltInGenerator, AnUnknownModelIsSentByItsIdAndTheRuntimesRefusalIsPassedOn)
{
    server.route("/v1/chat/completions", streamed(content("ok") + done));
    auto unknown = make("mystery:7b");
    ASSERT_TRUE(QCoro::waitFor(unknown.complete("s", "u", std::nullopt, {})));
    EXPECT_EQ(body(server.requests().back())["model"], "mystery:7b");
    EXPECT_EQ(unknown.capabilities().maxContextTokens, std::nullopt);

    gate->failure = LlamaRuntimeError::contextTooSmall(16384, 8192);
    const auto busy = QCoro::waitFor(unknown.complete("s", "u", std::nullopt, {}));
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), ProtocolError::runtime(LlamaRuntimeError::contextTooSmall(16384, 8192)));
    EXPECT_EQ(busy.error().userMessage(), "The built-in runtime is busy with other work. Try again in a moment.");
}

}  // namespace
