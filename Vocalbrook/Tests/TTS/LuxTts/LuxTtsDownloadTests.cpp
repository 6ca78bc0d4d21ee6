#include <Vocalbrook/TTS/LuxTts/Assets/LuxTtsResourceDownloader.h>
#include <Vocalbrook/TTS/LuxTts/LuxTtsManager.h>

#include "LuxTtsFixtures.h"
#include "Support/NginxHubFixture.h"
#include "TestFixtures.h"

#include <Vocalbrook/Shared/AudioConverter.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
namespace Downloader = LuxTtsResourceDownloader;
using testing::idRun;
using testing::promptTone;

const std::string repo = "BrookInference/luxtts-coreml";

// The stand-in repository (both variants) as the hub serves it, with a file no variant needs.
std::map<std::string, std::string> standInFiles()
{
    static const std::map<std::string, std::string> files = [] {
        const testing::TemporaryFolder folder;
        testing::writeStandInRepository(folder / "luxtts", "gpu,ane");
        std::map<std::string, std::string> read;
        for (const auto& entry : fs::recursive_directory_iterator(folder / "luxtts")) {
            if (!entry.is_regular_file()) continue;
            std::ifstream stream(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << stream.rdbuf();
            read[fs::relative(entry.path(), folder / "luxtts").generic_string()] = bytes.str();
        }
        read["README.md"] = "stand-in";
        return read;
    }();
    return files;
}

class LuxTtsDownloadTest : public hubtest::NginxHubTest {
protected:
    void publish(const std::map<std::string, std::string>& files = standInFiles())
    {
        hubtest::publishRepository(www.path(), repo, "main", files);
    }
    fs::path repoDir() const { return models.path() / "luxtts"; }
    std::optional<fs::path> directory() const { return models.path(); }
    testing::ScopedLogCapture capture;
};

TEST_F(LuxTtsDownloadTest, CacheHitMakesNoRequest)
{
    publish();
    for (const auto& path : ModelNames::LuxTts::requiredFiles("gpu")) {
        fs::create_directories((repoDir() / path).parent_path());
        std::ofstream(repoDir() / path) << "x";
    }
    const auto found = Downloader::ensureModels(directory(), "gpu");
    ASSERT_TRUE(found) << describe(found.error());
    EXPECT_EQ(*found, repoDir());
    EXPECT_TRUE(nginx.accessLog().empty());
    EXPECT_TRUE(capture.sink().contains("LuxTtsResourceDownloader", "LuxTTS assets found in cache at " + repoDir().string()));
    EXPECT_FALSE(fs::exists(models.path() / "Models")) << "a given root gets no Models folder";
}

TEST_F(LuxTtsDownloadTest, AMissingFileDownloadsTheRepositoryForTheVariant)
{
    publish();
    struct Case {
        std::string variant;
        std::string other;
    };
    for (const Case& c : {Case{"gpu", "ane"}, Case{"ane", "gpu"}}) {
        fs::remove_all(repoDir());
        const auto fetched = Downloader::ensureModels(directory(), c.variant);
        ASSERT_TRUE(fetched) << describe(fetched.error());
        for (const auto& path : ModelNames::LuxTts::requiredFiles(c.variant)) EXPECT_TRUE(fs::exists(repoDir() / path)) << path;
        EXPECT_FALSE(fs::exists(repoDir() / c.other)) << "only the chosen variant's models";
        EXPECT_TRUE(capture.sink().contains("LuxTtsResourceDownloader",
                                            "Downloading LuxTTS CoreML assets (" + c.variant + "/) from HuggingFace\u2026"));
    }

    // Everything but "config.json": the repository download runs again and brings it.
    fs::remove(repoDir() / "config.json");
    const auto before = fileRequests("config.json").size();
    ASSERT_TRUE(Downloader::ensureModels(directory(), "ane"));
    EXPECT_TRUE(fs::exists(repoDir() / "config.json"));
    EXPECT_EQ(fileRequests("config.json").size(), before + 1);
}

TEST_F(LuxTtsDownloadTest, AnHttpErrorNamesItsStatus)
{
    auto files = standInFiles();
    publish(files);
    // Listed by the hub, gone from its storage.
    fs::remove(www.path() / repo / "resolve" / "main" / "tokens.txt");
    const auto failed = Downloader::ensureModels(directory(), "gpu");
    ASSERT_FALSE(failed);
    const auto& error = std::get<LuxTtsError>(failed.error());
    EXPECT_EQ(error.kind, LuxTtsError::Kind::downloadFailed);
    EXPECT_TRUE(error.description().starts_with("LuxTTS model download failed: ")) << error.description();
    EXPECT_NE(error.description().find("404"), std::string::npos) << error.description();
}

TEST_F(LuxTtsDownloadTest, ManagerDownloadsLoadsAndFetchesTheLargeVocoderOnlyWhenNeeded)
{
    publish();
    LuxTtsManager manager(directory(), "ane");
    ASSERT_TRUE(manager.initialize());
    const auto loaded = capture.sink().messages("LuxTtsModelStore");
    EXPECT_TRUE(capture.sink().contains("LuxTtsModelStore", "Loaded ane/TextEncoder.mlmodelc"));
    EXPECT_TRUE(capture.sink().contains("LuxTtsModelStore", "Loaded ane/FmDecoder.mlmodelc"));
    for (const auto& line : loaded) EXPECT_EQ(line.find("Vocoder"), std::string::npos) << line;

    const testing::TemporaryFolder scratch;
    const auto bytes = AudioWAV::data(promptTone(25'600, 0.1F), 24000.0, false);
    std::ofstream(scratch / "prompt.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto small = manager.synthesize(idRun(10), scratch / "prompt.wav", idRun(20));
    ASSERT_TRUE(small) << describe(small.error());
    EXPECT_TRUE(capture.sink().contains("LuxTtsModelStore", "Loaded vocoder/Vocoder282.mlmodelc"));
    EXPECT_FALSE(capture.sink().contains("LuxTtsModelStore", "Loaded vocoder/Vocoder555.mlmodelc"));
    // 100 frames over 20 ids × 60 ids: 300 generated frames need the large vocoder.
    const auto large = manager.synthesize(idRun(60), scratch / "prompt.wav", idRun(20));
    ASSERT_TRUE(large) << describe(large.error());
    EXPECT_EQ(large->generatedFrames, 300);
    EXPECT_TRUE(capture.sink().contains("LuxTtsModelStore", "Loaded vocoder/Vocoder555.mlmodelc"));

    // After a cleanup the new store finds the cache and loads the vocoder again on its next use.
    const auto requests = fileRequests().size();
    manager.cleanup();
    ASSERT_TRUE(manager.initialize());
    ASSERT_TRUE(manager.synthesize(idRun(60), scratch / "prompt.wav", idRun(20)));
    EXPECT_EQ(fileRequests().size(), requests);
    std::size_t vocoderLoads = 0;
    for (const auto& line : capture.sink().messages("LuxTtsModelStore")) vocoderLoads += line == "Loaded vocoder/Vocoder555.mlmodelc";
    EXPECT_EQ(vocoderLoads, 2U);
}

}  // namespace
}  // namespace vocalbrook
