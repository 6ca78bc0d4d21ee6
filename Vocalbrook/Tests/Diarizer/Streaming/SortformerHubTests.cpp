// The Sortformer model through the model hub, served from the loopback server.

#include "SortformerHub.h"

#include "Vocalbrook/Diarizer/Streaming/OfflineSortformerDiarizer.h"
#include "Vocalbrook/Diarizer/Streaming/SortformerModels.h"
#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/Download/HFClient.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;

class SortformerHubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModelRegistry::setBaseURL(server.origin());
        HFClient::setOfflineMode(false);
    }
    void TearDown() override { ModelRegistry::resetBaseURL(); }

    loopbackhttp::LoopbackHttpServer server;
    testing::TemporaryFolder models;
};

TEST_F(SortformerHubTest, TheDefaultBundleComesFromTheSortformerRepository)
{
    auto files = sortformerhub::folderFiles(fs::path(VOCALBROOK_SORTFORMER_GRAPHS) / "Sortformer_v2.1.mlmodelc",
                                            "v3/fp16/Sortformer_v2.1.mlmodelc/");
    files.merge(sortformerhub::folderFiles(fs::path(VOCALBROOK_SORTFORMER_GRAPHS) / "SortformerOffline_v2.1.mlmodelc",
                                           "v3/fp16/SortformerOffline_v2.1.mlmodelc/"));
    sortformerhub::publish(server, files);
    std::vector<double> progress;
    const auto loaded = SortformerModels::loadFromHuggingFace(
        SortformerConfig::defaultConfig(), models.path(), std::nullopt,
        [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); });
    ASSERT_TRUE(loaded.has_value()) << loaded.error().userMessage();
    EXPECT_TRUE(fs::exists(models / "sortformer" / "v3" / "fp16" / "Sortformer_v2.1.mlmodelc" / "model.onnx"));
    EXPECT_EQ(loaded->computeUnits(), MLComputeUnits::all);
    EXPECT_EQ(loaded->embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
    EXPECT_FALSE(progress.empty());

    const auto offline = OfflineSortformerModels::loadFromHuggingFace(OfflineSortformerConfig::offlineV2_1(),
                                                                      models.path(), MLComputeUnits::cpuOnly);
    ASSERT_TRUE(offline.has_value()) << offline.error().userMessage();

    // Another variant's bundle is not in this repository.
    const auto missing = SortformerModels::loadFromHuggingFace(SortformerConfig::efficientV2_1(), models.path());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, SortformerError::Kind::modelLoadFailed);
}

}  // namespace
}  // namespace vocalbrook
