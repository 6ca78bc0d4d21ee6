#include "NeuTtsPackFixture.h"
#include "Support/NginxHubFixture.h"

#include <Vocalbrook/TTS/NeuTts/NeuTtsManager.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;

const std::string repo = "BrookInference/neutts-2e-coreml";

class NeuTtsDownloadTest : public hubtest::NginxHubTest {
protected:
    // The stand-in repository on the hub, less the files named in `leaveOut`.
    void publish(const std::set<std::string>& leaveOut = {})
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(pack())) {
            if (!entry.is_regular_file()) continue;
            const std::string relative = fs::relative(entry.path(), pack()).generic_string();
            if (leaveOut.contains(relative)) continue;
            std::ifstream stream(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << stream.rdbuf();
            files[relative] = bytes.str();
        }
        hubtest::publishRepository(www.path(), repo, "main", files);
    }
    // The repository as the cache holds it after a complete download, less `leaveOut`.
    void seedCache(const std::set<std::string>& leaveOut)
    {
        fs::copy(pack(), repoDir(), fs::copy_options::recursive);
        for (const std::string& path : leaveOut) fs::remove_all(repoDir() / path);
    }
    fs::path repoDir() const { return models.path() / "neutts-2e"; }

    static const fs::path& pack()
    {
        static hubtest::TestFolder folder;
        static const fs::path path = [] {
            testing::writeNeuTtsPack(folder / "neutts-2e", {"--end-at", "0"});
            return folder / "neutts-2e";
        }();
        return path;
    }
};

TEST_F(NeuTtsDownloadTest, ACompleteCacheIsUsedWithoutTheNetwork)
{
    publish();
    seedCache({});
    NeuTtsManager manager(models.path());
    ASSERT_TRUE(manager.initialize());
    EXPECT_TRUE(nginx.accessLog().empty());
    EXPECT_TRUE(logs.contains("NeuTTS-2E assets found in cache at " + repoDir().string()));
    const auto audio = manager.synthesize("hello", "reef", "neutral", 1.0F, 1, 3);
    ASSERT_TRUE(audio) << describe(audio.error());
    EXPECT_EQ(audio->samples.size(), 50U);
}

TEST_F(NeuTtsDownloadTest, AFreshCacheDownloadsTheModelsAndFetchesEveryReference)
{
    publish();
    std::vector<double> progress;
    NeuTtsManager manager(models.path());
    ASSERT_TRUE(manager.initialize([&](const DownloadProgress& value) { progress.push_back(value.fractionCompleted); }));
    for (const std::string& path : NeuTtsModels::requiredPaths()) EXPECT_TRUE(fs::exists(repoDir() / path)) << path;
    EXPECT_EQ(fileRequests("/samples/").size(), 4U);
    EXPECT_FALSE(progress.empty());
    EXPECT_TRUE(logs.contains("Downloading NeuTTS-2E CoreML assets from HuggingFace…"));
    EXPECT_TRUE(logs.contains("Fetching neutts samples/cobalt.json from " + nginx.origin() + "/" + repo + "/resolve/main/samples/cobalt.json"));
    EXPECT_TRUE(manager.synthesize("hello", "cobalt", "sad", 1.0F, 1, 3));
}

TEST_F(NeuTtsDownloadTest, AMissingModelFolderDownloadsAgainAndFetchesOnlyTheMissingReference)
{
    publish();
    seedCache({"LM-Decode-M2048-fp16-stateful.mlmodelc", "samples/reef.json"});
    NeuTtsManager manager(models.path());
    ASSERT_TRUE(manager.initialize());
    EXPECT_TRUE(fs::exists(repoDir() / "LM-Decode-M2048-fp16-stateful.mlmodelc/model.onnx"));
    const auto references = fileRequests("/samples/");
    ASSERT_EQ(references.size(), 1U);
    EXPECT_NE(references[0].uri.find("samples/reef.json"), std::string::npos);
}

TEST_F(NeuTtsDownloadTest, AReferenceTheHubLacksFailsWithItsStatus)
{
    publish({"samples/tundra.json"});
    NeuTtsManager manager(models.path());
    const auto failed = manager.initialize();
    ASSERT_FALSE(failed);
    const auto* error = std::get_if<AssetDownloader::Error>(&failed.error());
    ASSERT_NE(error, nullptr) << describe(failed.error());
    EXPECT_EQ(error->statusCode, 404);
    EXPECT_EQ(describe(failed.error()), "Unexpected response (status 404) while downloading neutts samples/tundra.json");
    EXPECT_FALSE(manager.isInitialized());
    // What came before stays; the next load finds the folder incomplete and tries again.
    EXPECT_TRUE(fs::exists(repoDir() / "samples/cobalt.json"));
    const auto before = fileRequests().size();
    ASSERT_FALSE(manager.initialize());
    EXPECT_GT(fileRequests().size(), before);
}

TEST_F(NeuTtsDownloadTest, AnInvalidHubAddressIsNamed)
{
    ModelRegistry::setBaseURL("http://exa mple.invalid");
    const auto failed = NeuTtsModels::ensureSpeakerReferences(repoDir());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              NeuTtsFailure(ModelRegistryError::invalidURL("http://exa mple.invalid/" + repo + "/resolve/main/samples/lumen.json")));
}

}  // namespace
}  // namespace vocalbrook
