// Downloading and loading a recogniser model set through the model hub, served by nginx on loopback.
#include "Support/NginxHubFixture.h"

#include "ScriptedAsrModels.h"

#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>

using namespace vocalbrook;
namespace fs = std::filesystem;
using hubtest::readFile;

namespace {

const std::string kUltraRepo = "BrookInference/parakeet-ultra-coreml";

// The scripted ultra set as the hub publishes it: file path → bytes.
const std::map<std::string, std::string>& publishedUltra()
{
    static const std::map<std::string, std::string> files = [] {
        hubtest::TestFolder built;
        vocalbrook::testing::writeScriptedModelSet(built.path() / "set", AsrModelVersion::ultra);
        std::map<std::string, std::string> contents;
        for (const auto& entry : fs::recursive_directory_iterator(built.path() / "set")) {
            if (!entry.is_regular_file()) continue;
            contents[fs::relative(entry.path(), built.path() / "set").string()] = readFile(entry.path());
        }
        return contents;
    }();
    return files;
}

class ModelSetDownload : public hubtest::NginxHubTest {
protected:
    fs::path target() const { return models.path() / "parakeet-ultra"; }
    std::size_t fileRequestCount() const { return fileRequests().size(); }
};

}  // namespace

TEST_F(ModelSetDownload, DownloadsOnceThenLoadsAndDecodes)
{
    hubtest::publishRepository(www.path(), kUltraRepo, "main", publishedUltra());
    const auto downloaded = AsrModels::download(target(), false, AsrModelVersion::ultra);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(*downloaded, target());
    EXPECT_TRUE(AsrModels::modelsExist(target(), AsrModelVersion::ultra, ParakeetEncoderPrecision::int8));

    const std::size_t requests = fileRequestCount();
    EXPECT_GT(requests, 0u);
    ASSERT_TRUE(AsrModels::download(target(), false, AsrModelVersion::ultra));
    EXPECT_EQ(fileRequestCount(), requests);
    EXPECT_TRUE(logs.contains("ASR models already present at: " + target().string()));

    logs.clear();
    const auto loaded = AsrModels::load(target(), std::nullopt, AsrModelVersion::ultra);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(fileRequestCount(), requests);
    EXPECT_TRUE(logs.contains("Loaded Preprocessor.mlmodelc with compute units: cpuOnly"));
    EXPECT_TRUE(logs.contains("Loaded Encoder.mlmodelc with compute units: cpuAndNeuralEngine"));
    EXPECT_TRUE(logs.contains("Loaded JointDecisionv3.mlmodelc"));
    EXPECT_EQ(loaded->vocabulary.size(), 8192u);

    AsrManager manager(ASRConfig::defaultConfig(), *loaded);
    auto state = TdtDecoderState::make(2);
    const auto result = manager.transcribe(vocalbrook::testing::scriptedAudio(16000, {{2, 77}}), *state, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->text, "w77");
}

TEST_F(ModelSetDownload, OfflineLoadRefusesWithoutARequest)
{
    hubtest::publishRepository(www.path(), kUltraRepo, "main", publishedUltra());
    ModelHub::setOfflineMode(true);
    const auto loaded = AsrModels::load(target(), AsrModels::defaultConfiguration(), AsrModelVersion::ultra);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, AsrModelsError::Kind::hubFailed);
    EXPECT_EQ(fileRequestCount(), 0u);
    EXPECT_FALSE(fs::exists(target() / "Preprocessor.mlmodelc"));
}

TEST_F(ModelSetDownload, MissingVocabularyIsFetchedAtTheConfiguredRevision)
{
    // The repository is pinned to a revision whose listing lacks the vocabulary; the file itself
    // is there at that revision and nowhere else.
    std::map<std::string, std::string> withoutVocabulary = publishedUltra();
    const std::string vocabulary = withoutVocabulary.at("parakeet_vocab.json");
    withoutVocabulary.erase("parakeet_vocab.json");
    hubtest::publishRepository(www.path(), kUltraRepo, "pinned", withoutVocabulary);
    hubtest::writeFile(www.path() / kUltraRepo / "resolve" / "pinned" / "parakeet_vocab.json", vocabulary);
    ModelRegistry::setRevisionOverride(kUltraRepo, "pinned");

    const auto downloaded = AsrModels::download(target(), false, AsrModelVersion::ultra);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(readFile(target() / "parakeet_vocab.json"), vocabulary);
    EXPECT_EQ(fileRequests("/resolve/main/").size(), 0u);
    EXPECT_TRUE(logs.contains("Vocabulary parakeet_vocab.json missing after model download; fetching directly"));
}

TEST_F(ModelSetDownload, ABrokenModelFailsTheLoadAndNothingIsReturned)
{
    std::map<std::string, std::string> broken = publishedUltra();
    broken["JointDecisionv3.mlmodelc/model.onnx"] = "not a graph";
    hubtest::publishRepository(www.path(), kUltraRepo, "main", broken);
    const auto loaded = AsrModels::downloadAndLoad(target(), std::nullopt, AsrModelVersion::ultra);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, AsrModelsError::Kind::hubFailed);
}
