// The CTC keyword models and a vocabulary fetched through the model hub, served by nginx on loopback.
#include "Support/NginxHubFixture.h"

#include "OnnxTestModels.h"

#include <Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcModels.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTypes.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>

#include <nlohmann/json.hpp>

using namespace vocalbrook;
namespace fs = std::filesystem;
using hubtest::readFile;

namespace {

const std::string kCtcRepo = "BrookInference/parakeet-ctc-110m-coreml";

// A tiny published repository: a mel model, an encoder with its CTC head, the vocabulary and the tokenizer.
const std::map<std::string, std::string>& publishedCtc()
{
    static const std::map<std::string, std::string> files = [] {
        hubtest::TestFolder built;
        vocalbrook::testing::writeCompiledModel(built.path(), "MelSpectrogram.mlmodelc", R"(
mel (float[16] audio, int32[1] audio_length) => (float[1,4,4] melspectrogram_features) {
    shape = Constant <value = int64[3] {1, 4, 4}> ()
    melspectrogram_features = Reshape (audio, shape)
})",
                                                R"({"inputs": [{"name": "audio", "shape": [16]}, {"name": "audio_length", "dataType": "int32", "shape": [1]}],
                                                    "outputs": [{"name": "melspectrogram_features"}]})");
        vocalbrook::testing::writeCompiledModel(built.path(), "AudioEncoder.mlmodelc", R"(
enc (float[1,4,4] melspectrogram_features, int32[1] mel_length) => (float[1,4,4] ctc_head_output) {
    ctc_head_output = Transpose <perm = [0, 2, 1]> (melspectrogram_features)
})",
                                                R"({"inputs": [{"name": "melspectrogram_features", "shape": [1, 4, 4]}, {"name": "mel_length", "dataType": "int32", "shape": [1]}],
                                                    "outputs": [{"name": "ctc_head_output"}]})");
        std::map<std::string, std::string> contents;
        for (const auto& entry : fs::recursive_directory_iterator(built.path())) {
            if (entry.is_regular_file()) contents[fs::relative(entry.path(), built.path()).string()] = readFile(entry.path());
        }
        contents["vocab.json"] = R"({"0": "\u2581", "1": "k", "2": "ube"})";
        const nlohmann::json tokenizer{
            {"model", {{"type", "BPE"}, {"vocab", {{"\u2581", 0}, {"k", 1}, {"ube", 2}, {"u", 3}, {"b", 4}, {"e", 5}, {"ub", 6}}},
                       {"merges", {"u b", "ub e"}}}}};
        contents["tokenizer.json"] = tokenizer.dump();
        return contents;
    }();
    return files;
}

class CtcModelDownload : public hubtest::NginxHubTest {
protected:
    fs::path target() const { return models.path() / "parakeet-ctc-110m-coreml"; }
};

}  // namespace

TEST_F(CtcModelDownload, DownloadsOnceThenLoadsThroughTheHubAndDirectly)
{
    hubtest::publishRepository(www.path(), kCtcRepo, "main", publishedCtc());
    const auto downloaded = CtcModels::download(target(), CtcModelVariant::ctc110m);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(*downloaded, target());
    EXPECT_TRUE(CtcModels::modelsExist(target()));
    const std::size_t requests = fileRequests().size();
    EXPECT_GT(requests, 0u);

    ASSERT_TRUE(CtcModels::download(target(), CtcModelVariant::ctc110m));
    EXPECT_EQ(fileRequests().size(), requests);
    EXPECT_TRUE(logs.contains("CTC models already present at: " + target().string()));

    const auto loaded = CtcModels::load(target(), CtcModelVariant::ctc110m);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->vocabulary, (std::map<int, std::string>{{0, "\u2581"}, {1, "k"}, {2, "ube"}}));
    EXPECT_EQ(loaded->configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(fileRequests().size(), requests);

    const auto direct = CtcModels::loadDirect(target(), CtcModelVariant::ctc110m);
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_TRUE(logs.contains("Successfully loaded CTC models directly (3 vocab tokens)"));

    // A direct load with the encoder gone names the encoder.
    fs::remove_all(target() / "AudioEncoder.mlmodelc");
    EXPECT_EQ(CtcModels::loadDirect(target(), CtcModelVariant::ctc110m).error().userMessage(),
              "ASR model 'AudioEncoder' not found at: " + (target() / "AudioEncoder.mlmodelc").string());
}

TEST_F(CtcModelDownload, OfflineLoadRefusesWithoutARequest)
{
    hubtest::publishRepository(www.path(), kCtcRepo, "main", publishedCtc());
    ModelHub::setOfflineMode(true);
    const auto loaded = CtcModels::load(target(), CtcModelVariant::ctc110m);
    ModelHub::setOfflineMode(false);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, AsrModelsError::Kind::hubFailed);
    EXPECT_EQ(fileRequests().size(), 0u);
}

TEST_F(CtcModelDownload, ACorruptCacheIsPurgedAndFetchedAgain)
{
    hubtest::publishRepository(www.path(), kCtcRepo, "main", publishedCtc());
    ASSERT_TRUE(CtcModels::download(target(), CtcModelVariant::ctc110m));
    hubtest::writeFile(target() / "AudioEncoder.mlmodelc" / "model.onnx", "not a graph");
    const std::size_t requests = fileRequests().size();

    const auto loaded = CtcModels::load(target(), CtcModelVariant::ctc110m);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_GT(fileRequests().size(), requests);
    EXPECT_EQ(readFile(target() / "AudioEncoder.mlmodelc" / "model.onnx"),
              publishedCtc().at("AudioEncoder.mlmodelc/model.onnx"));
}

TEST_F(CtcModelDownload, VocabularyFilesGetCtcTokenIdsFromTheDefaultCache)
{
    hubtest::publishRepository(www.path(), kCtcRepo, "main", publishedCtc());
    environment.set("XDG_DATA_HOME", models.path().string());
    const fs::path list = models.path() / "terms.txt";
    hubtest::writeFile(list, "Kube: cube\n");
    const auto loaded = CustomVocabulary::loadWithCtcTokens(list.string(), CtcModelVariant::ctc110m);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->vocab.terms.size(), 1u);
    EXPECT_EQ(loaded->vocab.terms[0].ctcTokenIds, (std::vector<int>{0, 1, 2}));  // ▁ k ube
    EXPECT_EQ(loaded->vocab.terms[0].tokenIds, std::nullopt);
    EXPECT_EQ(loaded->vocab.terms[0].aliases, std::vector<std::string>{"cube"});
    EXPECT_EQ(loaded->models.vocabulary.size(), 3u);

    // The models come first: a missing vocabulary file fails only after them.
    const auto missing = CustomVocabulary::loadWithCtcTokens((models.path() / "none.txt").string(), CtcModelVariant::ctc110m);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CustomVocabularyError::Kind::readFailed);
}
