// Which summary generator the settings make, down to a request to the test's own server.
#include "Pipeline/Queue/ProtocolGeneratorChoice.h"

#include "Inference/LocalRuntimeGate.h"
#include "Protocol/Generation/BuiltInProtocolGenerator.h"
#include "Protocol/Generation/ProtocolGeneratorFactory.h"
#include "Settings/Store/AppSettings.h"
#include "TemporaryFolder.h"

#include "LoopbackHttpServer.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace {

class NoRuntime : public LocalRuntimeGate {
public:
    QCoro::Task<std::optional<LlamaRuntimeError>> runLeased(int, std::function<QCoro::Task<void>(LocalRuntimeAccess)>) override
    {
        co_return LlamaRuntimeError::notReady("down");
    }
};

class GeneratorChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<AppSettings>(SettingsFile::open(folder / "settings.json"), folder / "store",
                                                 "com.tallyhollow.tests.summaries");
        server.route("/v1/chat/completions", [](const loopbackhttp::HttpRequestSeen&, loopbackhttp::HttpExchange& e) {
            e.respond(200, {{"Content-Type", "text/event-stream"}},
                      "data: {\"choices\":[{\"delta\":{\"content\":\"# Summary\"}}]}\n\ndata: [DONE]\n\n");
        });
    }

    ProtocolGeneratorChoice choice(std::weak_ptr<LocalRuntimeGate> runtime = {})
    {
        return ProtocolGeneratorChoice(
            *settings,
            [this](const GeneratorSpec& spec, std::string language) {
                ++made;
                return ProtocolGeneratorFactory::make(spec, std::move(language), &session);
            },
            std::move(runtime));
    }

    void useEndpoint(const std::string& endpoint)
    {
        ASSERT_TRUE(settings->setProtocolProvider(ProtocolProvider::openAICompatible));
        ASSERT_TRUE(settings->setOpenAIEndpoint(QString::fromStdString(endpoint)));
    }

    TemporaryFolder folder;
    std::unique_ptr<AppSettings> settings;
    loopbackhttp::LoopbackHttpServer server;
    QNetworkAccessManager session;
    int made = 0;
};

TEST_F(GeneratorChoice, ALoopbackEndpointGivesAGeneratorThatSummarisesWithoutAKey)
{
    useEndpoint(server.url("/v1"));
    ASSERT_TRUE(settings->setOpenAIModel(QStringLiteral("tiny")));
    (void)settings->setOpenAIAPIKey(QString());  // an empty item is no key
    const auto generator = choice().make(std::nullopt);
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(generator->language(), "English") << "the summary language setting";
    EXPECT_EQ(choice().make(std::string("German"))->language(), "German");
    const auto summary = QCoro::waitFor(generator->complete("s", "u", std::nullopt, {}));
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(*summary, "# Summary");
    const auto request = server.requestsTo("/v1/chat/completions").at(0);
    EXPECT_FALSE(request.header("Authorization").has_value());
    EXPECT_NE(request.body.find("\"model\":\"tiny\""), std::string::npos);
}

TEST_F(GeneratorChoice, NoGeneratorWhereMeetingDataMayNotGoOrNothingIsConfigured)
{
    useEndpoint("https://api.example.com/v1");
    ASSERT_EQ(settings->summaryRemoteVerdict(), RemoteProcessingGate::Verdict::needsAcceptance);
    EXPECT_EQ(choice().make(std::nullopt), nullptr);
    EXPECT_EQ(made, 0) << "not even a spec is turned into a generator";

    useEndpoint("http://192.0.2.1/v1");
    EXPECT_EQ(choice().make(std::nullopt), nullptr);
    useEndpoint("not a url");
    EXPECT_EQ(choice().make(std::nullopt), nullptr);
    EXPECT_EQ(choice().spec(), std::nullopt) << "an endpoint that is no address gives no spec";

    ASSERT_TRUE(settings->setProtocolProvider(ProtocolProvider::none));
    EXPECT_EQ(choice().make(std::nullopt), nullptr);
    ASSERT_TRUE(settings->setProtocolProvider(ProtocolProvider::claudeCLI));
    EXPECT_EQ(choice().spec(), (GeneratorSpec {GeneratorSpec::ClaudeCLI {"claude", "sonnet", ""}}));
    EXPECT_EQ(choice().make(std::nullopt), nullptr) << "the command-line tools make no generator yet";
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(GeneratorChoice, TheBuiltInModelNeedsTheRuntimeButNotTheCatalogue)
{
    ASSERT_TRUE(settings->setProtocolProvider(ProtocolProvider::builtIn));
    ASSERT_TRUE(settings->setLocalModel(QStringLiteral("not-in-the-catalogue:1b")));
    EXPECT_EQ(choice().make(std::nullopt), nullptr) << "no runtime, no generator";
    auto runtime = std::make_shared<NoRuntime>();
    {
        const auto generator = choice(runtime).make(std::nullopt);
        const auto* builtIn = dynamic_cast<const BuiltInProtocolGenerator*>(generator.get());
        ASSERT_NE(builtIn, nullptr);
        EXPECT_EQ(builtIn->model(), "not-in-the-catalogue:1b");
    }
    auto gone = choice(runtime);
    runtime.reset();
    EXPECT_EQ(gone.make(std::nullopt), nullptr) << "the runtime is held weakly";
}

}  // namespace
