// The Nemotron-3 model and weight files through the model hub, served from the loopback server.

#include "Vocalbrook/Diarizer/Nemotron3/Nemotron3Models.h"
#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/Download/HFClient.h"

#include "LoopbackHttpServer.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRepository = "BrookInference/nemotron-3-diarization-coreml";

std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(Nemotron3Hub, TheModelAndWeightsArriveOnceAndAMissingWeightFileAlone)
{
    loopbackhttp::LoopbackHttpServer server;
    testing::TemporaryFolder cache;
    ModelRegistry::setBaseURL(server.origin());
    HFClient::setOfflineMode(false);
    const fs::path graphs(VOCALBROOK_NEMOTRON3_GRAPHS);
    const std::string model = "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc";
    std::map<std::string, std::string> files{
        {model + "/coremldata.bin", contents(graphs / "Nemotron3Diarizer_fast.mlmodelc" / "coremldata.bin")},
        {model + "/model.onnx", contents(graphs / "Nemotron3Diarizer_fast.mlmodelc" / "model.onnx")},
        {"learnable_sil_emb.bin", contents(graphs / "learnable_sil_emb.bin")},
        {"pre_encode_proj_t.bin", contents(graphs / "pre_encode_proj_t.bin")},
    };
    std::map<std::string, nlohmann::json> folders{{"", nlohmann::json::array()}, {"monolithic", nlohmann::json::array()},
                                                  {"monolithic/v2", nlohmann::json::array()}, {model, nlohmann::json::array()}};
    folders[""].push_back({{"type", "directory"}, {"path", "monolithic"}, {"oid", "0"}});
    folders["monolithic"].push_back({{"type", "directory"}, {"path", "monolithic/v2"}, {"oid", "0"}});
    folders["monolithic/v2"].push_back({{"type", "directory"}, {"path", model}, {"oid", "0"}});
    for (const auto& [path, content] : files) {
        const std::string parent = path.find('/') == std::string::npos ? "" : path.substr(0, path.rfind('/'));
        folders[parent].push_back({{"type", "file"}, {"path", path}, {"oid", "0"}, {"size", content.size()}});
        server.route("/" + std::string(kRepository) + "/resolve/main/" + path,
                     [content](const loopbackhttp::HttpRequestSeen&, loopbackhttp::HttpExchange& exchange) {
                         exchange.respond(200, {{"ETag", "\"v1\""}, {"Content-Type", "application/octet-stream"}}, content);
                     });
    }
    for (const auto& [folder, entries] : folders) {
        server.serve("/api/models/" + std::string(kRepository) + "/tree/main" + (folder.empty() ? "" : "/" + folder), 200,
                     entries.dump());
    }
    const auto fetched = [&] {
        std::multiset<std::string> paths;
        for (const auto& request : server.requests()) {
            const auto at = request.path.find("/resolve/main/");
            if (at != std::string::npos) paths.insert(request.path.substr(at + 14));
        }
        return paths;
    };

    const Nemotron3Config fast = Nemotron3Config::fast();
    const fs::path repository = cache / "nemotron-3-diarization";
    ASSERT_TRUE(Nemotron3Models::loadFromHuggingFace(fast, cache.path(), MLComputeUnits::cpuOnly));
    EXPECT_EQ(contents(repository / ".vocalbrook-nemotron3-weights"), "ga-2026-09-23\n");
    EXPECT_EQ(fetched().count("learnable_sil_emb.bin"), 1U);
    EXPECT_EQ(fetched().count("pre_encode_proj_t.bin"), 0U);  // a monolithic model does not need it
    const std::size_t first = fetched().size();

    HFClient::setOfflineMode(true);
    EXPECT_TRUE(Nemotron3Models::loadFromHuggingFace(fast, cache.path(), MLComputeUnits::cpuOnly));
    HFClient::setOfflineMode(false);
    EXPECT_EQ(fetched().size(), first);

    fs::remove(repository / "learnable_sil_emb.bin");
    ASSERT_TRUE(Nemotron3Models::loadFromHuggingFace(fast, cache.path(), MLComputeUnits::cpuOnly));
    EXPECT_EQ(fetched().size(), first + 1);
    EXPECT_EQ(fetched().count("learnable_sil_emb.bin"), 2U);

    // Another release's cache is thrown away and fetched again.
    std::ofstream(repository / ".vocalbrook-nemotron3-weights", std::ios::trunc) << "ga-2025-01-01\n";
    ASSERT_TRUE(Nemotron3Models::loadFromHuggingFace(fast, cache.path(), MLComputeUnits::cpuOnly));
    EXPECT_EQ(fetched().count(model + "/model.onnx"), 2U);
    ModelRegistry::resetBaseURL();
}

}  // namespace
}  // namespace vocalbrook
