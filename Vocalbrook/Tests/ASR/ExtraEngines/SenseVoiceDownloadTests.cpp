// SenseVoice assembled from stand-ins of the public sherpa-onnx release served by nginx.

#include "Support/NginxHubFixture.h"
#include "Support/PublicReleases.h"

#include "Vocalbrook/ASR/SenseVoice/SenseVoiceManager.h"
#include "Vocalbrook/Shared/Download/ModelAssembly.h"
#include "Vocalbrook/Shared/Download/PublicModelSets.h"
#include "Vocalbrook/Shared/OnnxProgram.h"

#include <nlohmann/json.hpp>

#include <cmath>

using namespace vocalbrook;
namespace fs = std::filesystem;
using hubtest::readFile;
using hubtest::writeFile;

namespace {

constexpr const char* kRelease = "csukuangfj/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";

std::vector<float> tone(std::size_t samples)
{
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i) audio[i] = 0.2f * static_cast<float>(std::sin(0.07 * static_cast<double>(i)));
    return audio;
}

class SenseVoiceDownloadTest : public hubtest::NginxHubTest {
protected:
    fs::path folder() const { return models / "sensevoice-small"; }
};

}  // namespace

TEST_F(SenseVoiceDownloadTest, BothPublicPrecisionsAssembleAndTranscribe)
{
    const struct {
        SenseVoiceEncoderPrecision precision;
        const char* graph;
        const char* encoderFolder;
    } cases[] = {{SenseVoiceEncoderPrecision::int8, "model.int8.onnx", "SenseVoiceSmall_int8.mlmodelc"},
                 {SenseVoiceEncoderPrecision::fp32, "model.onnx", "SenseVoiceSmall_fp32.mlmodelc"}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.graph);
        const auto set = publicModelSet(Repo::senseVoiceSmall, rawValue(entry.precision));
        ASSERT_TRUE(set);
        hubtest::publishPublicSet(www.path(), *set);
        auto manager = SenseVoiceManager::load(entry.precision, {}, models.path());
        ASSERT_TRUE(manager) << describe(manager.error());
        EXPECT_EQ((*manager)->transcribeDetailed(tone(32000)),
                  (SenseVoiceTranscription{"hi", "en", {"en", "withitn"}}));
        EXPECT_TRUE(fs::exists(folder() / entry.encoderFolder / "model.onnx"));
        EXPECT_EQ(fileRequests(entry.graph).size(), 1u);

        // The front end's CMVN is the export's own metadata, value for value.
        const auto metadata = OnnxProgram::customMetadata(hubtest::publicReleasesFolder() / kRelease / entry.graph);
        ASSERT_TRUE(metadata);
        const auto parameters = nlohmann::json::parse(
            readFile(folder() / "SenseVoicePreprocessor.mlmodelc" / "coremldata.bin"))["program"]["parameters"];
        EXPECT_EQ(parameters["lfrWindow"], 7);
        EXPECT_EQ(parameters["lfrShift"], 6);
        ASSERT_EQ(parameters["cmvnShift"].size(), 560u);
        EXPECT_FLOAT_EQ(parameters["cmvnShift"][559].get<float>(),
                        std::stof(metadata->at("neg_mean").substr(metadata->at("neg_mean").rfind(',') + 1)));
        EXPECT_FLOAT_EQ(parameters["cmvnScale"][0].get<float>(), std::stof(metadata->at("inv_stddev")));
        const auto vocabulary = nlohmann::json::parse(readFile(folder() / "vocab.json"));
        EXPECT_EQ(vocabulary.size(), 7u);
        EXPECT_EQ(vocabulary.value("0", ""), "<unk>");

        // Present now: a second load asks the hub for nothing.
        const std::size_t before = fileRequests().size();
        ASSERT_TRUE(SenseVoiceModels::download(entry.precision, false, {}, models.path()));
        EXPECT_EQ(fileRequests().size(), before);
    }
    EXPECT_FALSE(publicModelSet(Repo::senseVoiceSmall, "fp16"));
    EXPECT_FALSE(publicModelSet(Repo::senseVoiceSmall));
}

TEST_F(SenseVoiceDownloadTest, ATamperedDownloadIsFetchedAgain)
{
    const auto set = publicModelSet(Repo::senseVoiceSmall, "int8");
    hubtest::publishPublicSet(www.path(), *set);
    ASSERT_TRUE(SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision::int8, {}, models.path()));
    const fs::path tokens = ModelAssembly::sourceFile(folder(), set->sources[0], "tokens.txt");
    const std::string published = readFile(tokens);
    writeFile(tokens, "<unk> 0\n\xE2\x96\x81tampered 5\n");
    const std::size_t before = fileRequests("tokens.txt").size();
    auto models = SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision::int8, {}, this->models.path());
    ASSERT_TRUE(models) << describe(models.error());
    EXPECT_EQ(readFile(tokens), published);
    EXPECT_GT(fileRequests("tokens.txt").size(), before);
    EXPECT_EQ(models->vocabulary.at(5), "\xE2\x96\x81hi");
}

TEST_F(SenseVoiceDownloadTest, AReleaseMissingFromTheHubLoadsNothing)
{
    // Nothing published: the hub's own error, and no model folder left to load later.
    const auto failed = SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision::int8, {}, models.path());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(std::holds_alternative<DownloadError>(failed.error())) << describe(failed.error());
    EXPECT_FALSE(SenseVoiceModels::modelsExist(folder(), SenseVoiceEncoderPrecision::int8));
    EXPECT_FALSE(fs::exists(folder() / "SenseVoiceSmall_int8.mlmodelc"));
}
