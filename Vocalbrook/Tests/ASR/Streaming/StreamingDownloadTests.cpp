// The streaming recognisers fetch their model sets through the model hub, served by nginx on
// loopback, and load them; a broken set gives the recogniser's own error.

#include "Support/NginxHubFixture.h"

#include <Vocalbrook/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h>
#include <Vocalbrook/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h>
#include <Vocalbrook/ASR/Parakeet/Streaming/Nemotron/Multilingual/StreamingNemotronMultilingualAsrManager.h>
#include <Vocalbrook/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h>
#include <Vocalbrook/Shared/Download/HFClient.h>

#include <fstream>

#include <gtest/gtest.h>

namespace vocalbrook::streamingdownloadtest {

namespace fs = std::filesystem;

// A test model set as the hub publishes it, below `prefix` of its repository.
std::map<std::string, std::string> published(const fs::path& set, const std::string& prefix)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(set)) {
        if (!entry.is_regular_file()) continue;
        files[prefix + fs::relative(entry.path(), set).string()] = hubtest::readFile(entry.path());
    }
    return files;
}

fs::path graphs()
{
    return VOCALBROOK_STREAMING_GRAPHS;
}

class StreamingModelDownload : public hubtest::NginxHubTest {};

TEST_F(StreamingModelDownload, EachFamilyDownloadsItsSetAndLoadsIt)
{
    hubtest::publishRepository(www.path(), "BrookInference/parakeet-realtime-eou-120m-coreml", "main",
                               published(graphs() / "eou" / "320ms", "320ms/"));
    StreamingEouAsrManager eou;
    std::vector<double> progress;
    const auto loaded = eou.loadModels(models.path(), std::nullopt,
                                       [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); });
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(fs::exists(models.path() / "parakeet-eou-streaming" / "320ms" / "vocab.json"));
    EXPECT_FALSE(progress.empty());

    // The hub's catalogue lists a fused model and a preprocessor for this repository as well.
    auto nemotronFiles = published(graphs() / "nemotron" / "560ms", "nemotron_coreml_560ms/");
    for (const auto& [path, bytes] : published(graphs() / "nemotron" / "2240ms" / "decoder_joint.mlmodelc", "")) {
        nemotronFiles["nemotron_coreml_560ms/decoder_joint.mlmodelc/" + path] = bytes;
        nemotronFiles["nemotron_coreml_560ms/preprocessor.mlmodelc/" + path] = bytes;
    }
    hubtest::publishRepository(www.path(), "BrookInference/nemotron-speech-streaming-en-0.6b-coreml", "main",
                               nemotronFiles);
    StreamingNemotronAsrManager nemotron(std::nullopt, NemotronChunkSize::ms560);
    const auto nemotronLoaded = nemotron.loadModels(models.path(), std::nullopt, {});
    ASSERT_TRUE(nemotronLoaded) << nemotronLoaded.error();
    EXPECT_EQ(nemotron.displayName(), "Nemotron 0.6B (560ms)");

    hubtest::publishRepository(www.path(), "BrookInference/parakeet-unified-en-0.6b-coreml", "main",
                               published(graphs() / "unified", ""));
    StreamingUnifiedAsrManager unified(std::nullopt, UnifiedConfig::preset320ms(), UnifiedEncoderPrecision::int8);
    const auto unifiedLoaded = unified.loadModels(models.path(), std::nullopt, {});
    ASSERT_TRUE(unifiedLoaded) << unifiedLoaded.error();
    EXPECT_TRUE(fs::exists(models.path() / "parakeet-unified-en-0.6b" / unified.encoderFile()));
}

TEST_F(StreamingModelDownload, ABrokenOrIncompleteSetGivesItsError)
{
    auto files = published(graphs() / "eou" / "320ms", "320ms/");
    files["320ms/vocab.json"] = R"(["not", "an", "object"])";
    hubtest::publishRepository(www.path(), "BrookInference/parakeet-realtime-eou-120m-coreml", "main", files);
    StreamingEouAsrManager broken;
    const auto refused = broken.loadModels(models.path(), std::nullopt, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StreamingAsrError::Kind::modelLoadFailed);
    EXPECT_NE(refused.error().message.find("is not one object of token ids and texts"), std::string::npos)
        << refused.error().message;

    auto incomplete = published(graphs() / "eou" / "160ms", "160ms/");
    std::erase_if(incomplete, [](const auto& file) { return file.first.find("joint_decision") != std::string::npos; });
    hubtest::publishRepository(www.path(), "BrookInference/parakeet-realtime-eou-120m-coreml", "main", incomplete);
    StreamingEouAsrManager missing(MLModelConfiguration{}, StreamingChunkSize::ms160);
    const auto absent = missing.loadModels(models.path(), std::nullopt, {});
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind, StreamingAsrError::Kind::modelLoadFailed);
}

// The multilingual variant: fetched once without packages, then used from the cache; a tokenizer
// with a second "<blank>" is fetched again, and put back when the network is down.
TEST_F(StreamingModelDownload, MultilingualVariantDownloadsRepairsAndKeepsItsTokenizer)
{
    auto files = published(graphs() / "multilingual" / "b3", "multilingual/2240ms/");
    for (const auto& [path, bytes] : published(graphs() / "multilingual" / "b3" / "encoder.mlmodelc", "")) {
        files["multilingual/2240ms/encoder.mlpackage/" + path] = bytes;
    }
    hubtest::publishRepository(www.path(), "BrookInference/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "main", files);
    using Manager = StreamingNemotronMultilingualAsrManager;
    const fs::path variant = models.path() / "nemotron-multilingual" / "multilingual" / "2240ms";
    const auto fetched = Manager::downloadVariant("ja", 2240, models.path());
    ASSERT_TRUE(fetched) << fetched.error().userMessage();
    EXPECT_EQ(*fetched, variant);
    EXPECT_TRUE(fs::exists(variant / "encoder.mlmodelc" / "model.onnx"));
    EXPECT_FALSE(fs::exists(variant / "encoder.mlpackage"));
    EXPECT_TRUE(fileRequests(".mlpackage").empty());
    EXPECT_TRUE(logs.contains("Downloading multilingual variant multilingual/2240ms (.mlmodelc only)..."));
    ASSERT_TRUE(Manager::preloadShared(variant));

    const auto requests = fileRequests().size();
    ASSERT_TRUE(Manager::downloadVariant("ja", 2240, models.path()));
    EXPECT_EQ(fileRequests().size(), requests);
    EXPECT_TRUE(logs.contains("Using cached multilingual variant at " + variant.string()));

    const fs::path tokenizer = variant / "tokenizer.json";
    const std::string good = hubtest::readFile(tokenizer);
    const std::string damaged = good.substr(0, good.size() - 1) + ", \"99\": \"<blank>\"}";
    std::ofstream(tokenizer, std::ios::trunc) << damaged;
    EXPECT_TRUE(Manager::tokenizerHasCorruptBlankEntry(tokenizer, variant / "metadata.json"));
    ASSERT_TRUE(Manager::downloadVariant("ja", 2240, models.path()));
    EXPECT_EQ(hubtest::readFile(tokenizer), good);
    EXPECT_FALSE(fs::exists(variant / "tokenizer.json.corrupt"));
    EXPECT_TRUE(logs.contains("Repaired tokenizer.json for multilingual/2240ms"));

    std::ofstream(tokenizer, std::ios::trunc) << damaged;
    HFClient::setOfflineMode(true);
    const auto offline = Manager::downloadVariant("ja", 2240, models.path());
    ASSERT_TRUE(offline);
    EXPECT_EQ(hubtest::readFile(tokenizer), damaged);
    EXPECT_FALSE(fs::exists(variant / "tokenizer.json.corrupt"));
    EXPECT_TRUE(logs.contains("Could not re-download tokenizer.json ("));
    EXPECT_TRUE(logs.contains("); keeping the cached copy"));
}

}  // namespace vocalbrook::streamingdownloadtest
