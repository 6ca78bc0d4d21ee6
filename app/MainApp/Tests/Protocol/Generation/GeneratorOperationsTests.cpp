#include "Protocol/Generation/OpenAIProtocolGenerator.h"
#include "Protocol/Generation/ProtocolGeneratorFactory.h"

#include "Inference/LocalRuntimeGate.h"
#include "Protocol/Generation/BuiltInProtocolGenerator.h"
#include "Protocol/Generation/ProtocolPrompt.h"

#include "ChatServer.h"

#include <gtest/gtest.h>

namespace {

using namespace chattest;

class GeneratorOperations : public ::testing::Test {
protected:
    OpenAIProtocolGenerator generator()
    {
        OpenAIProtocolGenerator::Settings s;
        s.endpoint = QUrl(QString::fromStdString(server.url("/v1")));
        s.model = "m";
        s.language = "German";
        s.session = &session;
        return OpenAIProtocolGenerator(s);
    }

    LoopbackHttpServer server;
    QNetworkAccessManager session;
};

TEST_F(GeneratorOperations, GenerateSendsThePromptAndTranscriptAndSplitsGroupedStamps)
{
    server.route("/v1/chat/completions", streamed(content("# Sync\n- Ship it [01:05, 02:10]") + done));
    auto g = generator();
    const std::string transcript = "[00:01] Ann: hello\n[00:05] Bo: hi";
    const auto when = jsonenc::Timestamp(std::chrono::milliseconds(1'709'640'000'000));
    const auto summary = QCoro::waitFor(g.generate(transcript, {"Ann", "Bo"}, when, "## Tasks"));
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(*summary, "# Sync\n- Ship it [01:05], [02:10]");
    const auto sent = body(server.requests().back());
    EXPECT_EQ(sent["messages"][0]["content"], ProtocolPrompt::assemble("## Tasks", "German", when, {"Ann", "Bo"}));
    EXPECT_EQ(sent["messages"][1]["content"], transcript);
}

TEST_F(GeneratorOperations, ClassifierAndTitleAskOnlyWhenThereIsSomethingToAsk)
{
    server.route("/v1/chat/completions", streamed(content("Standup.") + done));
    auto g = generator();
    const std::vector<ProtocolTemplate> two {ProtocolTemplateCatalog::general(), ProtocolTemplateCatalog::standup()};
    EXPECT_EQ(QCoro::waitFor(g.classifyTemplate("[00:10] A: x", {ProtocolTemplateCatalog::general()})), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(g.classifyTemplate("no stamps", two)), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(g.suggestTitle("# Only\n**headings**\n---")), std::nullopt);
    EXPECT_TRUE(server.requests().empty());

    EXPECT_EQ(QCoro::waitFor(g.classifyTemplate("[00:10] A: what I did", two)), "standup");
    EXPECT_EQ(body(server.requests().back())["messages"][1]["content"], "[00:10] A: what I did");
    EXPECT_EQ(QCoro::waitFor(g.suggestTitle("# T\nWe planned the launch.")), "Standup");
    EXPECT_EQ(body(server.requests().back())["messages"][1]["content"], "We planned the launch.");

    server.route("/v1/chat/completions", streamed(content("general") + done));
    const std::vector<ProtocolTemplate> noGeneral {ProtocolTemplateCatalog::oneOnOne(), ProtocolTemplateCatalog::standup()};
    EXPECT_EQ(QCoro::waitFor(g.classifyTemplate("[00:10] A: x", noGeneral)), std::nullopt);
    server.serve("/v1/chat/completions", 500, "down");
    EXPECT_EQ(QCoro::waitFor(g.classifyTemplate("[00:10] A: x", two)), std::nullopt) << "a failure is no answer";
    EXPECT_EQ(QCoro::waitFor(g.suggestTitle("Prose")), std::nullopt);
}

class NoGate : public LocalRuntimeGate {
public:
    QCoro::Task<std::optional<LlamaRuntimeError>> runLeased(int, std::function<QCoro::Task<void>(LocalRuntimeAccess)>) override
    {
        co_return LlamaRuntimeError::notReady("down");
    }
};

TEST(ProtocolGeneratorFactory, MakesTheBackEndOfEachSpecWithFixedLimits)
{
    QNetworkAccessManager session;
    const auto remote = ProtocolGeneratorFactory::make(
        GeneratorSpec {GeneratorSpec::OpenAICompatible {QUrl("https://api.example.com/v1"), "gpt", "key"}}, "Spanish",
        &session);
    const auto* openAI = dynamic_cast<const OpenAIProtocolGenerator*>(remote.get());
    ASSERT_NE(openAI, nullptr);
    EXPECT_EQ(openAI->settings().endpoint, QUrl("https://api.example.com/v1"));
    EXPECT_EQ(openAI->settings().model, "gpt");
    EXPECT_EQ(openAI->settings().apiKey, "key");
    EXPECT_EQ(openAI->settings().timeoutSeconds, 600.0);
    EXPECT_EQ(openAI->settings().maxTotalSeconds, 1800.0);
    EXPECT_EQ(openAI->settings().maxOutputTokens, 16000);
    EXPECT_FALSE(openAI->settings().onUsage);
    EXPECT_EQ(openAI->settings().session, &session);
    EXPECT_EQ(remote->language(), "Spanish");

    const auto gate = std::make_shared<NoGate>();
    const auto local = ProtocolGeneratorFactory::make(GeneratorSpec {GeneratorSpec::Local {"unknown:model", gate}},
                                                      "English", &session);
    const auto* builtIn = dynamic_cast<const BuiltInProtocolGenerator*>(local.get());
    ASSERT_NE(builtIn, nullptr) << "a model the catalogue does not know still makes a generator";
    EXPECT_EQ(builtIn->model(), "unknown:model");
    EXPECT_EQ(local->language(), "English");
    const auto refused = QCoro::waitFor(local->complete("s", "u", std::nullopt, {}));
    EXPECT_EQ(refused.error().userMessage(), "down");

    const auto claude = ProtocolGeneratorFactory::make(GeneratorSpec {GeneratorSpec::ClaudeCLI {"claude", "sonnet", ""}}, "English", &session);
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->outputProvenanceDescriptor().provider, "claudeCLI");
    const auto codex = ProtocolGeneratorFactory::make(GeneratorSpec {GeneratorSpec::Codex {"codex", "gpt-5", "high"}}, "German", &session);
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->outputProvenanceDescriptor(), (OutputProvenanceDescriptor {"codex", "gpt-5", OutputExecution::external}));
    EXPECT_EQ(codex->language(), "German");
    EXPECT_EQ(codex->capabilities(), GeneratorCapabilities {});
}

TEST(ProtocolProviders, GeneratingCasesAndPickerGroups)
{
    EXPECT_EQ(ProtocolProviders::generatingCases(),
              (std::vector<ProtocolProvider> {ProtocolProvider::claudeCLI, ProtocolProvider::codex,
                                              ProtocolProvider::builtIn, ProtocolProvider::openAICompatible}));
    const auto groups = ProtocolProviders::pickerGroups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0], (ProtocolProviders::PickerGroup {"local", "On this computer", {ProtocolProvider::builtIn}}));
    EXPECT_EQ(groups[1], (ProtocolProviders::PickerGroup {"assistants", "Installed assistants",
                                                          {ProtocolProvider::claudeCLI, ProtocolProvider::codex}}));
    EXPECT_EQ(groups[2], (ProtocolProviders::PickerGroup {"api", std::nullopt, {ProtocolProvider::openAICompatible}}));
    EXPECT_EQ(fromRawValue<ProtocolProvider>("local_ollama"), ProtocolProvider::builtIn);
    EXPECT_EQ(fromRawValue<ProtocolProvider>("builtIn"), std::nullopt);
    EXPECT_EQ(fromRawValue<ProtocolProvider>("Codex"), std::nullopt);
}

}  // namespace
