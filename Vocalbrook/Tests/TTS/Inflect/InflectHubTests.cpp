// The Inflect engine against a hub of Debian's nginx: micro and nano side by side, a full cache
// used offline, and the English front end over the lexicon cache and the shared G2P model.

#include "../StyleTTS2/StyleTTS2G2PFixture.h"
#include "../StyleTTS2/StyleTTS2TestGraphs.h"
#include "InflectTestGraphs.h"
#include "Support/NginxHubFixture.h"
#include "TestFixtures.h"

#include "Vocalbrook/TTS/Inflect/InflectManager.h"

#include <gtest/gtest.h>

using namespace vocalbrook;
using namespace inflecttest;
namespace fs = std::filesystem;
namespace vbt = vocalbrook::testing;

namespace {

constexpr const char* kInflectRepo = "BrookInference/inflect-v2-coreml";
constexpr const char* kKokoroRepo = "BrookInference/kokoro-82m-coreml";

const std::map<std::string, std::string>& inflectFiles()
{
    static const std::map<std::string, std::string> files = [] {
        vbt::TemporaryFolder staging;
        writeRepository(staging / "micro", InflectVariant::micro);
        writeRepository(staging / "nano", InflectVariant::nano);
        return styletts2test::filesBelow(staging.path());
    }();
    return files;
}

class InflectHubTest : public hubtest::NginxHubTest {
protected:
    void SetUp() override
    {
        NginxHubTest::SetUp();
        environment.set("XDG_CACHE_HOME", xdg.path().string());
        hubtest::publishRepository(www.path(), kInflectRepo, "main", inflectFiles());
    }
    vbt::TemporaryFolder xdg;
};

}  // namespace

TEST_F(InflectHubTest, MicroAndNanoLieSideBySideAndAFullCacheWorksOffline)
{
    InflectManager micro(InflectVariant::micro, models.path(), MLComputeUnits::cpuOnly, 0.667F, 1.0F);
    InflectManager nano(InflectVariant::nano, models.path(), MLComputeUnits::cpuOnly, 0.667F, 1.0F);
    ASSERT_TRUE(micro.initialize()) << micro.initialize().error().userMessage();
    ASSERT_TRUE(nano.initialize());
    for (const char* variant : {"micro", "nano"}) {
        for (const auto& file : ModelNames::Inflect::requiredModels()) {
            EXPECT_TRUE(fs::exists(models / "inflect-v2-coreml" / variant / file)) << variant << " " << file;
        }
    }
    EXPECT_EQ(logs.matching("Downloading Inflect micro CoreML models from HuggingFace…").size(), 1U);
    const auto microSamples = micro.synthesizeIPA("həlˈoʊ", 4);
    const auto nanoSamples = nano.synthesizeIPA("həlˈoʊ", 4);
    ASSERT_TRUE(microSamples) << microSamples.error().userMessage();
    ASSERT_TRUE(nanoSamples);
    EXPECT_NE(microSamples, nanoSamples);  // 192 channels against 128

    // Offline, from the cache alone: no request at all.
    micro.cleanup();
    HFClient::setOfflineMode(true);
    const auto before = nginx.accessLog().size();
    ASSERT_TRUE(micro.initialize());
    EXPECT_EQ(micro.synthesizeIPA("həlˈoʊ", 4), microSamples);
    EXPECT_EQ(nginx.accessLog().size(), before);
    EXPECT_EQ(logs.matching("Inflect micro models found in cache at").size(), 1U);

    // A repository missing one bucket is fetched whole.
    HFClient::setOfflineMode(false);
    fs::remove_all(models / "inflect-v2-coreml/nano/synthesizer_f640.mlmodelc");
    InflectManager again(InflectVariant::nano, models.path(), MLComputeUnits::cpuOnly, 0.667F, 1.0F);
    ASSERT_TRUE(again.initialize());
    EXPECT_TRUE(fs::exists(models / "inflect-v2-coreml/nano/synthesizer_f640.mlmodelc/model.onnx"));
}

TEST_F(InflectHubTest, TextGoesThroughTheLexiconCacheAndTheSharedModel)
{
    vbt::TemporaryFolder staging;
    styletts2test::writeG2PAssets(staging / "kokoro");
    auto kokoro = styletts2test::filesBelow(staging / "kokoro");
    kokoro["us_lexicon_cache.json"] = R"({"lower": {"hello": ["h", "ə", "l", "ˈ", "O"]}, "caseSensitive": {"A": ["ˈ", "A"]}})";
    hubtest::publishRepository(www.path(), kKokoroRepo, "main", kokoro);
    G2PModel g2p(styletts2test::g2pSettings(xdg / "vocalbrook"));
    InflectManager manager(InflectVariant::nano, models.path(), MLComputeUnits::cpuOnly, 0.5F, 1.0F, &g2p);
    ASSERT_TRUE(manager.initialize());
    EXPECT_EQ(logs.matching("Inflect nano ready — lexicon 1 entries, compute cpuOnly").size(), 1U);
    // The front end's assets went to the default root, not the engine's.
    EXPECT_TRUE(fs::exists(xdg / "vocalbrook/Models/kokoro/us_lexicon_cache.json"));
    EXPECT_FALSE(fs::exists(models / "kokoro"));
    EXPECT_EQ(manager.synthesize("hello", 9), manager.synthesizeIPA("həlˈoʊ", 9));
    // An unknown word: the model's pieces ("h", "ə", "l", "O").
    EXPECT_EQ(manager.synthesize("zorblax", 9), manager.synthesizeIPA("həloʊ", 9));
}
