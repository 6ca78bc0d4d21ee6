#include <Vocalbrook/Shared/Download/ModelAssembly.h>
#include <Vocalbrook/Shared/Download/PublicModelSets.h>
#include <Vocalbrook/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.h>
#include <Vocalbrook/TTS/Supertonic3/Supertonic3Manager.h>

#include "Supertonic3StandInModels.h"
#include "Support/NginxHubFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
namespace Downloader = Supertonic3ResourceDownloader;
using Q = Supertonic3Quantization;
using VE = Supertonic3VectorEstimator;

const std::string kRepository = "BrookInference/supertonic-3-coreml";
const std::string kRelease = "Supertone/supertonic-3";

std::map<std::string, std::string> filesUnder(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = hubtest::readFile(entry.path());
    }
    return files;
}

std::set<std::string> modelFoldersIn(const fs::path& repository)
{
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(repository)) {
        const std::string relative = fs::relative(entry.path(), repository).string();
        if (relative.ends_with(".mlmodelc") || relative.ends_with(".json")) found.insert(relative);
    }
    return found;
}

class Supertonic3DownloadTest : public hubtest::NginxHubTest {
protected:
    void SetUp() override
    {
        hubtest::NginxHubTest::SetUp();
        hubtest::publishRepository(www.path(), kRepository, "main", filesUnder(testing::supertonic3StandIns() / "coreml"));
        hubtest::publishRepository(www.path(), kRelease, "main", filesUnder(testing::supertonic3StandIns() / "public"));
    }
    fs::path repoDir() const { return models.path() / "supertonic-3"; }
};

TEST_F(Supertonic3DownloadTest, EachVariantFetchesItsOwnFileSet)
{
    const struct {
        const char* variant;
        std::set<std::string> expected;
    } cases[] = {
        {"dyn-int6", {"DurationPredictor.mlmodelc", "TextEncoder.mlmodelc", "Vocoder.mlmodelc", "tts.json", "unicode_indexer.json",
                      "VectorEstimatorVariants/VectorEstimator_int6.mlmodelc"}},
        {"ane-int4", {"DurationPredictor.mlmodelc", "TextEncoder.mlmodelc", "Vocoder.mlmodelc", "tts.json", "unicode_indexer.json",
                      "VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc",
                      "VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc",
                      "VectorEstimatorVariants/VectorEstimator_L512_int4.mlmodelc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        fs::remove_all(repoDir());
        const auto folder = Downloader::ensureModels(models.path(), std::string(c.variant));
        ASSERT_TRUE(folder) << folder.error().userMessage();
        EXPECT_EQ(*folder, repoDir());
        EXPECT_EQ(modelFoldersIn(repoDir()), c.expected);
        EXPECT_TRUE(logs.contains("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026"));
        EXPECT_TRUE(fileRequests(kRelease).empty()) << "a variant comes from the engine's own repository";
    }
}

TEST_F(Supertonic3DownloadTest, AFullCacheStartsOfflineAndAnIncompleteOneFails)
{
    ASSERT_TRUE(Downloader::ensureModels(models.path(), std::string("dyn-int8")));
    const auto before = nginx.accessLog().size();
    HFClient::setOfflineMode(true);
    Supertonic3Manager manager(models.path(), MLComputeUnits::cpuOnly, VE::dynamic(Q::int8), [] { return 0.5f; });
    ASSERT_TRUE(manager.initialize());
    EXPECT_TRUE(logs.contains("Supertonic-3 assets found in cache at " + repoDir().string()));
    EXPECT_EQ(nginx.accessLog().size(), before) << "no request at all";

    const auto missing = Downloader::ensureModels(models.path(), std::string("ane-int6"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Supertonic3Error::Kind::downloadFailed);
    EXPECT_EQ(missing.error().userMessage().rfind("Supertonic3 download failed: ", 0), 0u);
}

TEST_F(Supertonic3DownloadTest, OneVoiceStyleIsFetchedAlone)
{
    const auto file = Downloader::downloadVoiceStyle(Supertonic3Voice::m2, models.path());
    ASSERT_TRUE(file) << file.error().userMessage();
    EXPECT_EQ(*file, repoDir() / "voice_styles" / "M2.json");
    EXPECT_TRUE(logs.contains("Downloading Supertonic-3 voice M2 from HuggingFace\u2026"));
    const auto fetched = fileRequests("voice_styles");
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_NE(fetched[0].uri.find("voice_styles/M2.json"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(repoDir() / "voice_styles"), fs::directory_iterator()), 1);

    // Cached: no request; loaded through the style loader.
    const auto requests = nginx.accessLog().size();
    const auto style = Downloader::loadVoiceStyle(Supertonic3Voice::m2, models.path());
    ASSERT_TRUE(style) << style.error().userMessage();
    EXPECT_EQ(style->name, "M2");
    EXPECT_EQ(style->ttlValues.size(), 12800u);
    EXPECT_EQ(nginx.accessLog().size(), requests);
    EXPECT_TRUE(logs.contains("Supertonic-3 voice M2 found in cache"));

    // A voice the release lacks: nothing arrives.
    hubtest::publishRepository(www.path(), kRelease, "main", [] {
        auto files = filesUnder(testing::supertonic3StandIns() / "public");
        files.erase("voice_styles/F5.json");
        return files;
    }());
    const auto absent = Downloader::downloadVoiceStyle(Supertonic3Voice::f5, models.path());
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().userMessage(), "Supertonic3 download failed: voice F5 missing after download");

    HFClient::setOfflineMode(true);
    const auto offline = Downloader::downloadVoiceStyle(Supertonic3Voice::f1, models.path());
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().userMessage().rfind("Supertonic3 download failed: voice F1: ", 0), 0u);
}

TEST_F(Supertonic3DownloadTest, ThePublicReleaseRunsAsTheBaseVariant)
{
    const auto set = publicModelSet(Repo::supertonic3);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->sources.at(0).repository, kRelease);
    EXPECT_FALSE(publicModelSet(Repo::supertonic3, "dyn-int8")) << "no quantized release";
    EXPECT_FALSE(publicModelSet(Repo::supertonic3, "ane-int4"));

    auto ready = Supertonic3Manager::downloadAndCreate(models.path(), MLComputeUnits::cpuOnly, VE::fp16Dynamic());
    ASSERT_TRUE(ready) << ready.error().userMessage();
    EXPECT_TRUE(fileRequests(kRepository).empty()) << "everything from the authors' release";
    EXPECT_FALSE(fileRequests("onnx/vector_estimator.onnx").empty());
    for (const std::string& name : ModelAssembly::outputNames(*set)) EXPECT_TRUE(fs::exists(repoDir() / name)) << name;

    const auto style = Downloader::loadVoiceStyle(Supertonic3Voice::m1, models.path());
    ASSERT_TRUE(style) << style.error().userMessage();
    // The release's M1 stand-in answers 1 + 5/8 seconds; int64 text ids and "wav_tts" are mapped.
    const auto audio = (*ready)->synthesize("Hello from the release.", "en", *style, 2, 1.0f, 0.05f);
    ASSERT_TRUE(audio) << audio.error().userMessage();
    EXPECT_NEAR(audio->duration, 1.625f, 1e-5);
    EXPECT_EQ(audio->samples.size(), static_cast<std::size_t>(audio->duration * 44100.0f));
    EXPECT_TRUE(std::all_of(audio->samples.begin(), audio->samples.end(), [](float v) { return std::isfinite(v) && v != 0.0f; }));

    // Offline afterwards, the assembled folders are a full cache.
    HFClient::setOfflineMode(true);
    Supertonic3Manager again(models.path(), MLComputeUnits::cpuOnly, VE::fp16Dynamic());
    EXPECT_TRUE(again.initialize());
}

}  // namespace
}  // namespace vocalbrook
