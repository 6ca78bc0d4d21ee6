#include <Vocalbrook/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.h>

#include "PocketTtsFixtures.h"
#include "Support/NginxHubFixture.h"

#include <Vocalbrook/ModelNames.h>
#include <Vocalbrook/Shared/Download/HFClient.h>

#include <gtest/gtest.h>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
namespace Downloader = PocketTtsResourceDownloader;
using L = PocketTtsLanguage;
using P = PocketTtsModelPlacement;
using Precision = PocketTtsPrecision;

const std::string repo = "BrookInference/pocket-tts-coreml";

// One language pack as the repository lays it out, with everything a download must leave out.
std::map<std::string, std::string> packFiles(const std::string& language)
{
    const std::string root = "v2.1/" + language + "/";
    std::map<std::string, std::string> files;
    for (const std::string model : {"cond_prefill", "cond_prefill_ane", "flowlm_step", "flowlm_stepv2", "flowlm_step_ane",
                                    "flow_decoder_fused", "mimi_decoder", "mimi_encoderv3"}) {
        files[root + model + ".mlmodelc/coremldata.bin"] = "{}";
        files[root + model + ".mlmodelc/weights/weight.bin"] = model;
    }
    files[root + "constants_bin/bos_emb.bin"] = testing::floatBytes(std::vector<float>(32, 1.0f));
    files[root + "constants_bin/bos_before_voice.bin"] = testing::floatBytes(std::vector<float>(1024, 1.0f));
    files[root + "constants_bin/alba.safetensors"] = testing::voiceSnapshot(2, 1, 0);
    files[root + "constants/bos_emb.npy"] = "npy";
    files[root + "verify.wav"] = "RIFF";
    files[root + ".DS_Store"] = "ds";
    files[root + "model.mlpackage/Manifest.json"] = "{}";
    return files;
}

class PocketTtsDownloadTest : public hubtest::NginxHubTest {
protected:
    void publish(std::map<std::string, std::string> extra = {})
    {
        auto files = packFiles("english");
        files.merge(packFiles("french_24l"));
        files["mimi_encoderv2.mlmodelc/coremldata.bin"] = "{}";
        files["encoder_recover_pinv.bin"] = std::string(131072, '\0');
        files["v2.1/french_24l/constants_bin/speaker_proj_weight.bin"] = std::string(131072, '\0');
        for (auto& [path, bytes] : extra) files[path] = bytes;
        hubtest::publishRepository(www.path(), repo, "main", files);
    }
    fs::path repoDir() const { return models.path() / "Models" / "pocket-tts"; }
    std::optional<fs::path> directory() const { return models.path(); }
    bool has(const fs::path& relative) const { return fs::exists(repoDir() / relative); }
};

TEST(PocketTtsDownloadRules, SkipRule)
{
    const auto required = ModelNames::PocketTTS::requiredModels(Precision::fp16, P::gpu);
    for (const std::string path : {"v2.1/english/flowlm_stepv2.mlmodelc/weights/weight.bin", "v2.1/english/constants/bos_emb.npy",
                                   "v2.1/english/verify.wav", "v2.1/english/model.mlpackage/Manifest.json", "v2.1/english/model.mlpackage",
                                   "v2.1/english/.DS_Store", "v2.1/english/flowlm_stepv2.mlmodelc"})
        EXPECT_TRUE(Downloader::shouldSkipAsset(path, required)) << path;
    for (const std::string path : {"v2.1/english/flowlm_step.mlmodelc/model.mil", "v2.1/english/constants_bin/alba.safetensors",
                                   "v2.1/english/flowlm_step.mlmodelc/inner.mlmodelc/x", "v2.1/english", "v2.1/english/notes.txt"})
        EXPECT_FALSE(Downloader::shouldSkipAsset(path, required)) << path;
}

TEST_F(PocketTtsDownloadTest, FreshPackKeepsOnlyTheRequiredModelsAndConstants)
{
    publish();
    const auto root = Downloader::ensureModels(L::english, directory(), Precision::fp16, P::gpu);
    ASSERT_TRUE(root) << describe(root.error());
    EXPECT_EQ(*root, repoDir() / "v2.1/english");
    for (const std::string kept : {"cond_prefill.mlmodelc/coremldata.bin", "flowlm_step.mlmodelc/weights/weight.bin",
                                   "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin/alba.safetensors"})
        EXPECT_TRUE(fs::exists(*root / kept)) << kept;
    for (const std::string left : {"flowlm_stepv2.mlmodelc", "cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc",
                                   "mimi_encoderv3.mlmodelc", "constants", "verify.wav", ".DS_Store", "model.mlpackage"})
        EXPECT_FALSE(fs::exists(*root / left)) << left;
    EXPECT_TRUE(logs.contains("Downloading PocketTTS english (fp16) language pack from HuggingFace (v2.1/english)..."));
    EXPECT_TRUE(fileRequests("encoder_recover_pinv").empty()) << "a 6-layer pack needs no reprojection";
}

TEST_F(PocketTtsDownloadTest, CachedPackDropsTheOtherVariantAndBackfills)
{
    publish();
    struct Case {
        L language;
        Precision precision;
        P placement;
        std::string removed;
        std::string kept;
        bool backfillsProjection;
    };
    const std::vector<Case> cases{
        {L::english, Precision::fp16, P::gpu, "flowlm_stepv2.mlmodelc", "flowlm_step.mlmodelc", false},
        {L::english, Precision::int8, P::gpu, "flowlm_step.mlmodelc", "flowlm_stepv2.mlmodelc", false},
        {L::french24L, Precision::fp16, P::ane, "flowlm_stepv2.mlmodelc", "flowlm_step_ane.mlmodelc", true},
    };
    for (const Case& c : cases) {
        const fs::path root = repoDir() / repoSubdirectory(c.language);
        fs::remove_all(repoDir());
        for (const auto& name : ModelNames::PocketTTS::requiredModels(c.precision, c.placement)) fs::create_directories(root / name);
        for (const std::string other : {"flowlm_step.mlmodelc", "flowlm_stepv2.mlmodelc", "flowlm_step_ane.mlmodelc"})
            fs::create_directories(root / other);
        const auto before = fileRequests().size();
        ASSERT_TRUE(Downloader::ensureModels(c.language, directory(), c.precision, c.placement));
        EXPECT_FALSE(fs::exists(root / c.removed)) << c.removed;
        EXPECT_TRUE(fs::exists(root / c.kept)) << c.kept;
        EXPECT_TRUE(fs::exists(root / "flowlm_step_ane.mlmodelc"));
        EXPECT_EQ(fs::file_size(root / "constants_bin/bos_before_voice.bin"), 4096U);
        EXPECT_EQ(fs::exists(root / "constants_bin/speaker_proj_weight.bin"), c.backfillsProjection);
        EXPECT_EQ(fs::exists(repoDir() / "encoder_recover_pinv.bin"), c.backfillsProjection);
        EXPECT_EQ(fileRequests().size() - before, c.backfillsProjection ? 3U : 1U) << "single files only, no pack download";
    }
}

TEST_F(PocketTtsDownloadTest, StatefulPlacementNeedsTheHandInstalledModel)
{
    publish();
    const auto missing = Downloader::ensureModels(L::english, directory(), Precision::fp16, P::aneState);
    ASSERT_FALSE(missing);
    const fs::path state = repoDir() / "v2.1/english/pocket_state.mlmodelc";
    EXPECT_EQ(std::get<PocketTTSError>(missing.error()),
              PocketTTSError::modelNotFound(Downloader::missingStateModelText(state)));
    EXPECT_NE(describe(missing.error()).find(state.string()), std::string::npos);
    EXPECT_TRUE(fs::exists(repoDir() / "v2.1/english/mimi_decoder.mlmodelc"));
    EXPECT_FALSE(fs::exists(repoDir() / "v2.1/english/cond_prefill.mlmodelc"));

    // Installed by hand while the decoder is missing: the download that follows keeps it.
    fs::remove_all(repoDir() / "v2.1/english/mimi_decoder.mlmodelc");
    testing::writeFile(state / "coremldata.bin", "{}");
    ASSERT_TRUE(Downloader::ensureModels(L::english, directory(), Precision::fp16, P::aneState));
    EXPECT_TRUE(fs::exists(state / "coremldata.bin"));
    EXPECT_TRUE(fs::exists(repoDir() / "v2.1/english/mimi_decoder.mlmodelc"));
}

TEST_F(PocketTtsDownloadTest, VoicesAreFetchedByCleanNameAndRefusalsLeaveNothing)
{
    publish({{"v2.1/english/constants_bin/tiny.safetensors", std::string(1535, 'x')}});
    const fs::path root = repoDir() / "v2.1/english";
    fs::create_directories(root / "constants_bin");
    const auto alba = Downloader::ensureVoice("../alba", L::english, root);
    ASSERT_TRUE(alba) << describe(alba.error());
    EXPECT_EQ(alba->cacheSnapshot->layers.size(), 2U);
    EXPECT_TRUE(fs::exists(root / "constants_bin/alba.safetensors"));
    EXPECT_TRUE(logs.contains("Downloading voice 'alba' for english from HuggingFace (alba.safetensors)..."));
    ASSERT_TRUE(Downloader::ensureVoice("alba", L::english, root));
    EXPECT_EQ(fileRequests("alba.safetensors").size(), 1U);

    EXPECT_EQ(std::get<PocketTTSError>(Downloader::ensureVoice("!!!", L::english, root).error()),
              PocketTTSError::processingFailed("Invalid voice name: !!!"));
    const auto absent = Downloader::ensureVoice("nobody", L::english, root);
    ASSERT_FALSE(absent);
    const auto& refused = std::get<AssetDownloader::Error>(absent.error());
    EXPECT_EQ(refused.statusCode, 404);
    EXPECT_EQ(refused.userMessage(), "Unexpected response (status 404) while downloading nobody voice prompt (english)");
    EXPECT_FALSE(fs::exists(root / "constants_bin/nobody.safetensors"));

    // A corrupt voice is written (and logged in whole kilobytes) but does not load.
    const auto tiny = Downloader::ensureVoice("tiny", L::english, root);
    EXPECT_TRUE(logs.contains("Downloaded voice 'tiny' (1 KB)"));
    ASSERT_FALSE(tiny);
    EXPECT_TRUE(std::holds_alternative<PocketTtsConstantsLoader::LoadError>(tiny.error()));
}

TEST_F(PocketTtsDownloadTest, MimiEncoders)
{
    publish();
    const auto shared = Downloader::ensureMimiEncoder(directory());
    ASSERT_TRUE(shared) << describe(shared.error());
    EXPECT_TRUE(fs::exists(*shared / "coremldata.bin"));
    ASSERT_TRUE(Downloader::ensureMimiEncoder(directory()));
    EXPECT_TRUE(logs.contains("Mimi encoder found in cache"));

    const auto pack = Downloader::ensurePackMimiEncoder(L::french24L, directory());
    ASSERT_TRUE(pack && *pack);
    EXPECT_EQ(**pack, repoDir() / "v2.1/french_24l/mimi_encoderv3.mlmodelc");

    // A leftover partial file makes the folder incomplete after the resume: cleared and fetched once more.
    testing::writeFile(**pack / "weights/weight.bin.partial", "half");
    fs::remove(**pack / "coremldata.bin");
    const auto again = Downloader::ensurePackMimiEncoder(L::french24L, directory());
    ASSERT_TRUE(again && *again);
    EXPECT_TRUE(logs.contains("Per-language Mimi encoder bundle for french_24l is corrupt after resume; clearing and re-downloading once..."));
    EXPECT_FALSE(fs::exists(**pack / "weights/weight.bin.partial"));

    // Not published: nothing, with the fall-back line, and no error.
    const auto none = Downloader::ensurePackMimiEncoder(L::german, directory());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_TRUE(logs.contains("Failed to fetch per-language Mimi encoder for german"));
}

TEST_F(PocketTtsDownloadTest, OfflineModeRefusesThePackDownload)
{
    publish();
    HFClient::setOfflineMode(true);
    const auto refused = Downloader::ensureModels(L::english, directory(), Precision::fp16, P::gpu);
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<DownloadError>(refused.error()).kind, DownloadError::Kind::networkDisabled);
    EXPECT_TRUE(fileRequests().empty());
}

}  // namespace
}  // namespace vocalbrook
