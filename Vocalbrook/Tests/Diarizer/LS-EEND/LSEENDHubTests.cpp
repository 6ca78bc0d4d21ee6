// The LS-EEND model through the model hub, served from the loopback server.

#include "Vocalbrook/Diarizer/LS-EEND/LSEENDModel.h"
#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/Download/HFClient.h"

#include "LoopbackHttpServer.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRepository = "BrookInference/ls-eend-coreml";

std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(LSEENDHub, OneModelIsFetchedThenReusedAndAMissingFileFetchedAlone)
{
    loopbackhttp::LoopbackHttpServer server;
    testing::TemporaryFolder cache;
    ModelRegistry::setBaseURL(server.origin());
    HFClient::setOfflineMode(false);

    const std::string folder = "optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc";
    const fs::path source = fs::path(VOCALBROOK_LSEEND_GRAPHS) / "ls_eend_tiny.mlmodelc";
    nlohmann::json entries = nlohmann::json::array();
    for (const std::string name : {"coremldata.bin", "model.onnx"}) {
        const std::string content = contents(source / name);
        entries.push_back({{"type", "file"}, {"path", folder + "/" + name}, {"oid", "0"}, {"size", content.size()}});
        server.route("/" + std::string(kRepository) + "/resolve/main/" + folder + "/" + name,
                     [content](const loopbackhttp::HttpRequestSeen&, loopbackhttp::HttpExchange& exchange) {
                         exchange.respond(200, {{"ETag", "\"v1\""}, {"Content-Type", "application/octet-stream"}}, content);
                     });
    }
    server.serve("/api/models/" + std::string(kRepository) + "/tree/main/" + folder, 200, entries.dump());

    const auto resolves = [&] {
        std::size_t count = 0;
        for (const auto& request : server.requests()) count += request.path.find("/resolve/") != std::string::npos;
        return count;
    };
    using V = ModelNames::LSEEND::Variant;
    using S = ModelNames::LSEEND::StepSize;
    const auto model = LSEENDModel::loadFromHuggingFace(V::dihard3, S::step100ms, cache.path(), MLComputeUnits::cpuOnly);
    ASSERT_TRUE(model) << model.error();
    EXPECT_EQ((*model)->metadata().chunkSize, 4);
    EXPECT_EQ(resolves(), 2U);

    HFClient::setOfflineMode(true);
    EXPECT_TRUE(LSEENDModel::loadFromHuggingFace(V::dihard3, S::step100ms, cache.path(), MLComputeUnits::cpuOnly));
    HFClient::setOfflineMode(false);
    EXPECT_EQ(resolves(), 2U);

    fs::remove(cache / "ls-eend" / "dih3" / folder / "model.onnx");
    EXPECT_TRUE(LSEENDModel::loadFromHuggingFace(V::dihard3, S::step100ms, cache.path(), MLComputeUnits::cpuOnly));
    EXPECT_EQ(resolves(), 3U);

    // Another step size is not published: a hub error, no model.
    EXPECT_FALSE(LSEENDModel::loadFromHuggingFace(V::dihard3, S::step200ms, cache.path(), MLComputeUnits::cpuOnly));
    ModelRegistry::resetBaseURL();
}

}  // namespace
}  // namespace vocalbrook
