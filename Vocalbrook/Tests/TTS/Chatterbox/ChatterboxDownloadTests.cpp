#include "Vocalbrook/TTS/Chatterbox/ChatterboxModels.h"
#include "Vocalbrook/TTS/Chatterbox/Nano/ChatterboxNanoModels.h"

#include "Support/NginxHubFixture.h"
#include "TestFixtures.h"

#include <Vocalbrook/Shared/Download/HFClient.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
namespace vbt = vocalbrook::testing;
using Capacity = ChatterboxNanoOutputCapacity;

const std::string multilingualRepo = "BrookInference/chatterbox-multilingual-coreml";
const std::string nanoRepo = "BrookInference/chatterbox-nano-coreml";

// Every file below `folder`, by its path inside it.
std::map<std::string, std::string> filesOf(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files[fs::relative(entry.path(), folder).generic_string()] = bytes.str();
        }
    }
    return files;
}

// The stand-in repositories, written once: the hub serves them and the cache tests start from copies.
class ChatterboxDownloadTest : public hubtest::NginxHubTest {
protected:
    static void SetUpTestSuite()
    {
        s_packs = std::make_unique<vbt::TemporaryFolder>();
        for (const std::string kind : {"multilingual", "nano"}) {
            const auto result = vbt::runCommand({vbt::python3, std::string(VOCALBROOK_CHATTERBOX_TEST_DIR) + "/make_chatterbox_pack.py",
                                                 s_packs->path().string(), "--kind", kind});
            ASSERT_EQ(result.exitCode, 0);
        }
    }
    static void TearDownTestSuite() { s_packs.reset(); }

    static fs::path pack(const std::string& folder) { return s_packs->path() / folder; }

    void publish(const std::string& repo, const std::string& folder, const std::set<std::string>& leaveOut = {})
    {
        auto files = filesOf(pack(folder));
        std::erase_if(files, [&](const auto& file) { return leaveOut.contains(file.first); });
        hubtest::publishRepository(www.path(), repo, "main", files);
    }

    fs::path cached(const std::string& folder)
    {
        fs::copy(pack(folder), models.path() / folder, fs::copy_options::recursive);
        return models.path() / folder;
    }

    static std::unique_ptr<vbt::TemporaryFolder> s_packs;
};

std::unique_ptr<vbt::TemporaryFolder> ChatterboxDownloadTest::s_packs;

TEST_F(ChatterboxDownloadTest, FullCacheLoadsWithoutARequest)
{
    publish(multilingualRepo, "chatterbox-multilingual");
    const auto repoDir = cached("chatterbox-multilingual");
    const auto loaded = ChatterboxModels::load(models.path());
    ASSERT_TRUE(loaded) << describe(loaded.error());
    EXPECT_EQ(loaded->repoDir, repoDir);
    EXPECT_TRUE(nginx.accessLog().empty());
    EXPECT_TRUE(logs.contains("Chatterbox assets found in cache at " + repoDir.string()));
}

TEST_F(ChatterboxDownloadTest, MissingModelFolderDownloadsTheRepositoryThenOnlyAbsentAuxFiles)
{
    publish(multilingualRepo, "chatterbox-multilingual");
    const auto repoDir = cached("chatterbox-multilingual");
    fs::remove_all(repoDir / "Flow-N500-fp16.mlmodelc");
    fs::remove(repoDir / "tokenizer/grapheme_mtl_merged_expanded_v1.json");
    const auto loaded = ChatterboxModels::load(models.path());
    ASSERT_TRUE(loaded) << describe(loaded.error());
    EXPECT_TRUE(logs.contains("Downloading Chatterbox Multilingual CoreML assets from HuggingFace"));
    EXPECT_FALSE(fileRequests("Flow-N500-fp16.mlmodelc/model.onnx").empty());
    EXPECT_EQ(fileRequests("tokenizer/grapheme_mtl_merged_expanded_v1.json").size(), 1U);
    EXPECT_TRUE(fileRequests("tables/").empty());
    EXPECT_TRUE(fileRequests("HiFT-T1000-fp16.mlmodelc").empty());
    EXPECT_TRUE(logs.contains("Fetching chatterbox tokenizer/grapheme_mtl_merged_expanded_v1.json from "));
}

TEST_F(ChatterboxDownloadTest, CorruptTablesAreFetchedAgainWithTheOtherAuxFilesOnline)
{
    publish(multilingualRepo, "chatterbox-multilingual");
    const auto repoDir = cached("chatterbox-multilingual");
    std::ofstream(repoDir / "tables/tables.safetensors", std::ios::binary | std::ios::trunc) << "1234567";
    const auto loaded = ChatterboxModels::load(models.path());
    ASSERT_TRUE(loaded) << describe(loaded.error());
    const auto warnings = logs.matching("Aux assets failed to load (");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0], "Aux assets failed to load (Chatterbox asset is malformed: tables.safetensors: truncated header); re-fetching");
    for (const std::string file : {"tables/tables.safetensors", "tables/voice-default.safetensors",
                                   "tokenizer/grapheme_mtl_merged_expanded_v1.json"}) {
        EXPECT_EQ(fileRequests(file).size(), 1U) << file;
    }
    EXPECT_EQ(loaded->tables.speechEmb.rows, 8194);
}

TEST_F(ChatterboxDownloadTest, OfflineCorruptTablesEndWithTheReadersErrorAndNoRequest)
{
    publish(multilingualRepo, "chatterbox-multilingual");
    const auto repoDir = cached("chatterbox-multilingual");
    std::ofstream(repoDir / "tables/tables.safetensors", std::ios::binary | std::ios::trunc) << "1234567";
    HFClient::setOfflineMode(true);
    const auto loaded = ChatterboxModels::load(models.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(std::get<ChatterboxError>(loaded.error()), ChatterboxError::malformedAsset("tables.safetensors: truncated header"));
    EXPECT_TRUE(logs.contains("Offline mode: aux assets failed to load and re-fetch blocked. Chatterbox asset is malformed: "
                              "tables.safetensors: truncated header"));
    EXPECT_TRUE(nginx.accessLog().empty());
    EXPECT_TRUE(fs::exists(repoDir / "tokenizer/grapheme_mtl_merged_expanded_v1.json"));
}

TEST_F(ChatterboxDownloadTest, AnAuxFileTheHubLacksEndsWithItsStatus)
{
    publish(multilingualRepo, "chatterbox-multilingual", {"tokenizer/grapheme_mtl_merged_expanded_v1.json"});
    const auto repoDir = cached("chatterbox-multilingual");
    fs::remove_all(repoDir / "HiFT-T1000-fp16.mlmodelc");
    fs::remove(repoDir / "tokenizer/grapheme_mtl_merged_expanded_v1.json");
    const auto loaded = ChatterboxModels::load(models.path());
    ASSERT_FALSE(loaded);
    const auto& error = std::get<AssetDownloader::Error>(loaded.error());
    EXPECT_EQ(error.kind, AssetDownloader::Error::Kind::invalidResponse);
    EXPECT_EQ(error.description, "chatterbox tokenizer/grapheme_mtl_merged_expanded_v1.json");
    EXPECT_EQ(error.statusCode, 404);
    EXPECT_TRUE(fs::exists(repoDir / "HiFT-T1000-fp16.mlmodelc/model.onnx"));
}

TEST_F(ChatterboxDownloadTest, NanoDownloadsEachCapacitysModelsOnce)
{
    publish(nanoRepo, "chatterbox-nano");
    const auto standard = ChatterboxNanoModels::load(models.path(), Capacity::standard);
    ASSERT_TRUE(standard) << describe(standard.error());
    EXPECT_FALSE(fileRequests("FlowMean-N500-fp16.mlmodelc").empty());
    EXPECT_TRUE(fileRequests("FlowMean-N1000-fp16.mlmodelc").empty());
    for (const std::string file : {"tables/tables.safetensors", "tables/voice-default.safetensors", "tokenizer/vocab.json",
                                   "tokenizer/merges.txt", "tokenizer/added_tokens.json"}) {
        EXPECT_EQ(fileRequests(file).size(), 1U) << file;
    }
    const auto before = nginx.accessLog().size();
    ASSERT_TRUE(ChatterboxNanoModels::load(models.path(), Capacity::standard));
    EXPECT_EQ(nginx.accessLog().size(), before);

    const auto extended = ChatterboxNanoModels::load(models.path(), Capacity::extended);
    ASSERT_TRUE(extended) << describe(extended.error());
    EXPECT_EQ(extended->capacity, Capacity::extended);
    EXPECT_FALSE(fileRequests("FlowMean-N1000-fp16.mlmodelc").empty());
    EXPECT_FALSE(fileRequests("HiFT-T2000-fp16.mlmodelc").empty());
    EXPECT_EQ(fileRequests("tokenizer/vocab.json").size(), 1U);
}

TEST_F(ChatterboxDownloadTest, NanoCorruptVocabularyIsFetchedAgainAnd404KeepsEarlierFiles)
{
    publish(nanoRepo, "chatterbox-nano");
    auto repoDir = cached("chatterbox-nano");
    std::ofstream(repoDir / "tokenizer/vocab.json", std::ios::trunc) << "{";
    const auto loaded = ChatterboxNanoModels::load(models.path(), Capacity::standard);
    ASSERT_TRUE(loaded) << describe(loaded.error());
    EXPECT_EQ(logs.matching("Aux assets failed to load (").size(), 1U);
    EXPECT_EQ(fileRequests("tokenizer/merges.txt").size(), 1U);
    EXPECT_EQ(fileRequests("tables/tables.safetensors").size(), 1U);

    // A repository without merges.txt: a fresh cache gets the files before it, then the 404.
    fs::remove_all(repoDir);
    fs::remove_all(www.path());
    fs::create_directories(www.path());
    publish(nanoRepo, "chatterbox-nano", {"tokenizer/merges.txt"});
    const auto missing = ChatterboxNanoModels::load(models.path(), Capacity::standard);
    ASSERT_FALSE(missing);
    const auto& error = std::get<AssetDownloader::Error>(missing.error());
    EXPECT_EQ(error.description, "chatterbox-nano tokenizer/merges.txt");
    EXPECT_EQ(error.statusCode, 404);
    EXPECT_TRUE(fs::exists(repoDir / "tokenizer/vocab.json"));
    EXPECT_TRUE(fs::exists(repoDir / "tables/voice-default.safetensors"));
    EXPECT_FALSE(fs::exists(repoDir / "tokenizer/added_tokens.json"));
}

}  // namespace
}  // namespace vocalbrook
