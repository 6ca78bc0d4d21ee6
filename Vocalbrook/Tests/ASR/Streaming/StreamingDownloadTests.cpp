// The streaming recognisers fetch their model sets through the model hub, served by nginx on
// loopback, and load them; a broken set gives the recogniser's own error.

#include "Support/NginxHubFixture.h"

#include <Vocalbrook/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h>
#include <Vocalbrook/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h>
#include <Vocalbrook/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h>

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

}  // namespace vocalbrook::streamingdownloadtest
