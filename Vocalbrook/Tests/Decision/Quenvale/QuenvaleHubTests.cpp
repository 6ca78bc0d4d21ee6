// The option scorer's model through the model hub, served from the loopback server.

#include "Vocalbrook/Decision/Quenvale/QuenvaleManager.h"
#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/Download/HFClient.h"

#include "LoopbackHttpServer.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRepository = "BrookInference/Quenvale-coreml";

// Publishes one compiled model folder at the repository's root.
void publish(loopbackhttp::LoopbackHttpServer& server, const fs::path& folder, const std::string& name)
{
    nlohmann::json root = nlohmann::json::array({{{"type", "directory"}, {"path", name}, {"oid", "0"}}});
    nlohmann::json inside = nlohmann::json::array();
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string path = name + "/" + entry.path().filename().string();
        inside.push_back({{"type", "file"}, {"path", path}, {"oid", "0"}, {"size", bytes.str().size()}});
        server.route("/" + std::string(kRepository) + "/resolve/main/" + path,
                     [content = bytes.str()](const loopbackhttp::HttpRequestSeen&, loopbackhttp::HttpExchange& exchange) {
                         exchange.respond(200, {{"ETag", "\"v1\""}, {"Content-Type", "application/octet-stream"}},
                                          content);
                     });
    }
    server.serve("/api/models/" + std::string(kRepository) + "/tree/main", 200, root.dump());
    server.serve("/api/models/" + std::string(kRepository) + "/tree/main/" + name, 200, inside.dump());
}

TEST(QuenvaleHub, TheModelIsDownloadedOnceAndThenLoadedOffline)
{
    loopbackhttp::LoopbackHttpServer server;
    testing::TemporaryFolder cache;
    ModelRegistry::setBaseURL(server.origin());
    HFClient::setOfflineMode(false);
    publish(server, fs::path(VOCALBROOK_QUENVALE_GRAPHS) / "Quenvale_fp16_options32.mlmodelc",
            "Quenvale_fp16_options32.mlmodelc");

    std::vector<double> progress;
    auto manager = QuenvaleManager::load(cache.path(), MLComputeUnits::cpuOnly,
                                         [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); });
    ASSERT_TRUE(manager.has_value()) << manager.error().description();
    EXPECT_TRUE(fs::exists(cache / "Quenvale" / "Quenvale_fp16_options32.mlmodelc" / "model.onnx"));
    EXPECT_FALSE(progress.empty());
    const std::vector<std::string> options{"no", "yes"};
    const auto result = (*manager)->score("yes please", options);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->selectedOption, "yes");

    HFClient::setOfflineMode(true);
    const auto offline = QuenvaleManager::load(cache.path(), MLComputeUnits::cpuOnly);
    HFClient::setOfflineMode(false);
    EXPECT_TRUE(offline.has_value()) << offline.error().description();

    std::stop_source stop;
    stop.request_stop();
    testing::TemporaryFolder empty;
    const auto cancelled = QuenvaleManager::load(empty.path(), MLComputeUnits::cpuOnly, {}, stop.get_token());
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error(), QuenvaleError::cancelled());
    ModelRegistry::resetBaseURL();
}

}  // namespace
}  // namespace vocalbrook
