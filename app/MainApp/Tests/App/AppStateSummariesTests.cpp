// The application's pipeline controller makes real summary generators from the settings.
#include "App/AppState.h"
#include "App/LaunchSwitches.h"
#include "App/RootApp.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Protocol/Generation/ProtocolGenerating.h"
#include "Settings/Store/AppSettings.h"
#include "Support/AppPaths.h"

#include "LoopbackHttpServer.h"
#include "AppTestHome.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace {

TEST(AppStateSummaries, TheControllerSummarisesWithTheConfiguredLoopbackEndpoint)
{
    AppTestHome home;
    loopbackhttp::LoopbackHttpServer server;
    server.route("/v1/chat/completions", [](const loopbackhttp::HttpRequestSeen&, loopbackhttp::HttpExchange& e) {
        e.respond(200, {{"Content-Type", "text/event-stream"}},
                  "data: {\"choices\":[{\"delta\":{\"content\":\"# Weekly sync\\n- Ship [01:05, 02:10]\"}}]}\n\n"
                  "data: [DONE]\n\n");
    });
    const Environment environment = home.environment();
    RootApp root(home.paths(), environment, LaunchSwitches::read({"Tallyhollow"}, environment));
    AppSettings& settings = root.appState().settings();
    ASSERT_TRUE(settings.setProtocolProvider(ProtocolProvider::openAICompatible));
    ASSERT_TRUE(settings.setOpenAIEndpoint(QString::fromStdString(server.url("/v1"))));

    const auto generator = root.appState().pipeline().makeProtocolGenerator(std::string("English"));
    ASSERT_NE(generator, nullptr);
    const auto summary = QCoro::waitFor(generator->generate("[00:01] Ann: ship it", {"Ann"},
                                                            jsonenc::Timestamp(std::chrono::milliseconds(0)), "## Tasks"));
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(*summary, "# Weekly sync\n- Ship [01:05], [02:10]");
    EXPECT_EQ(server.requestsTo("/v1/chat/completions").size(), 1u);

    ASSERT_TRUE(settings.setProtocolProvider(ProtocolProvider::none));
    EXPECT_EQ(root.appState().pipeline().makeProtocolGenerator(), nullptr);
}

}  // namespace
