// Stale Kokoro stage folders replaced from a hub of Debian's nginx: backups, rollback, runs a
// crash cut off, and two repairs of one folder at once.

#include "KokoroHubFixture.h"

#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedModelCacheMigration.h"
#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedResourceDownloader.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vocalbrook;
using namespace kokorotest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kVocoder = "KokoroVocoder.mlmodelc";
const std::string kBackup(DozuraZedModelCompatibility::backupSuffix);

class KokoroMigrationTest : public hubtest::NginxHubTest {
protected:
    fs::path repo() const { return models / "kokoro-82m-coreml/ANE"; }
    std::expected<void, DozuraZedResourceError> repair()
    {
        return DozuraZedModelCacheMigrationCoordinator::shared().repairIfNeeded(Repo::dozuraZed, models.path(), repo());
    }
    // The local folder as the hub has it, then the named stages made stale.
    void localWithStale(std::initializer_list<const char*> stale)
    {
        for (const auto& [path, bytes] : variantFiles("ANE")) hubtest::writeFile(repo() / path.substr(4), bytes);
        for (const char* stage : stale) writeStage(repo() / stage, false, "old");
    }
    std::vector<std::string> backups() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(repo())) {
            if (entry.path().filename().string().ends_with(kBackup)) found.push_back(entry.path().filename().string());
        }
        return found;
    }
};

std::string failure(const std::expected<void, DozuraZedResourceError>& result)
{
    return result ? std::string("success") : describe(result.error());
}

}  // namespace

TEST_F(KokoroMigrationTest, FlexibleShapesDecideWhatIsStale)
{
    const struct {
        const char* name;
        nlohmann::json input;  // null: no description at all
        bool stale;
    } cases[] = {
        {"a.mlmodelc", {{"name", "x"}, {"shape", {1, -1}}}, false},
        {"b.mlmodelc", {{"name", "x"}, {"shape", {1, 8}}, {"sizeRanges", {{1, 1}, {1, 512}}}}, false},
        {"c.mlmodelc", {{"name", "x"}, {"shape", {1, 8}}, {"enumeratedShapes", {{1, 8}, {1, 16}}}}, false},
        {"d.mlmodelc", {{"name", "x"}, {"shape", {1, 8}}}, true},
        {"e.mlmodelc", nullptr, true},
    };
    std::set<std::string> names{"absent.mlmodelc"};
    for (const auto& entry : cases) {
        names.insert(entry.name);
        fs::create_directories(repo() / entry.name);
        if (!entry.input.is_null()) {
            hubtest::writeFile(repo() / entry.name / "coremldata.bin",
                               nlohmann::json{{"inputs", {entry.input}}, {"outputs", nlohmann::json::array()}}.dump());
        }
    }
    hubtest::writeFile(repo() / "f.mlmodelc/coremldata.bin", "not JSON");
    names.insert("f.mlmodelc");
    EXPECT_EQ(DozuraZedModelCompatibility::existingBundlesRequiringMigration(repo(), names),
              (std::vector<std::string>{"d.mlmodelc", "e.mlmodelc", "f.mlmodelc"}));
}

TEST_F(KokoroMigrationTest, NothingCachedMeansNothingMovedOrLogged)
{
    fs::create_directories(repo());
    ASSERT_TRUE(repair());
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_TRUE(nginx.accessLog().empty());
}

TEST_F(KokoroMigrationTest, OneStaleStageIsReplacedAndItsBackupRemoved)
{
    hubtest::publishRepository(www.path(), kRepo, "main", variantFiles("ANE"));
    localWithStale({kVocoder});
    auto folder = DozuraZedResourceDownloader::ensureModels(DozuraZedVariant::english, models.path());
    ASSERT_TRUE(folder) << describe(folder.error());
    EXPECT_EQ(logs.matching("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: "),
              (std::vector<std::string>{"Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: "
                                        "KokoroVocoder.mlmodelc"}));
    EXPECT_EQ(stageTag(repo() / kVocoder), "hub");
    EXPECT_TRUE(backups().empty());
    EXPECT_TRUE(logs.contains("Kokoro ANE flexible-shape cache migration completed"));
    EXPECT_FALSE(fileRequests("KokoroVocoder.mlmodelc/coremldata.bin").empty());
    EXPECT_TRUE(fileRequests("KokoroAlbert.mlmodelc").empty());
    EXPECT_TRUE(logs.contains("Kokoro models (english) found in cache"));
}

TEST_F(KokoroMigrationTest, AFailedReplacementPutsTheOldStagesBack)
{
    const struct {
        const char* label;
        bool publish;  // false: the repository is not on the hub
        const char* error;
    } cases[] = {
        {"the hub still serves a fixed shape", true,
         "DozuraZed download failed: Replacement bundles still lack FlexibleShapeInformation: KokoroNoise_v2.mlmodelc, "
         "KokoroVocoder.mlmodelc"},
        {"the download fails", false, ""},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        fs::remove_all(repo());
        fs::remove_all(www / "BrookInference");
        if (entry.publish) {
            auto files = variantFiles("ANE");
            for (const char* stage : {kVocoder, "KokoroNoise_v2.mlmodelc"}) {
                files["ANE/" + std::string(stage) + "/coremldata.bin"] = stageDescription(false, "still old");
            }
            hubtest::publishRepository(www.path(), kRepo, "main", files);
        }
        localWithStale({kVocoder, "KokoroNoise_v2.mlmodelc"});
        const auto repaired = repair();
        ASSERT_FALSE(repaired);
        if (*entry.error) {
            EXPECT_EQ(failure(repaired), entry.error);
        } else {
            EXPECT_TRUE(std::holds_alternative<DownloadError>(repaired.error())) << failure(repaired);
        }
        EXPECT_EQ(stageTag(repo() / kVocoder), "old");
        EXPECT_EQ(stageTag(repo() / "KokoroNoise_v2.mlmodelc"), "old");
        EXPECT_TRUE(backups().empty());
    }
}

TEST_F(KokoroMigrationTest, ARunCutOffBeforeItsDownloadIsUndoneAndMigratedAgain)
{
    hubtest::publishRepository(www.path(), kRepo, "main", variantFiles("ANE"));
    localWithStale({"KokoroAlbert.mlmodelc", "KokoroNoise_v2.mlmodelc", "KokoroTail_v2.mlmodelc"});
    // The crash came after two of the three were moved aside; one had a half-arrived replacement.
    fs::rename(repo() / "KokoroAlbert.mlmodelc", repo() / ("KokoroAlbert.mlmodelc" + kBackup));
    fs::rename(repo() / "KokoroNoise_v2.mlmodelc", repo() / ("KokoroNoise_v2.mlmodelc" + kBackup));
    hubtest::writeFile(repo() / "KokoroNoise_v2.mlmodelc/model.onnx.partial", "half");

    ASSERT_TRUE(repair());
    EXPECT_EQ(logs.matching("Recovered interrupted Kokoro ANE cache migration for "),
              (std::vector<std::string>{"Recovered interrupted Kokoro ANE cache migration for KokoroAlbert.mlmodelc",
                                        "Recovered interrupted Kokoro ANE cache migration for KokoroNoise_v2.mlmodelc"}));
    EXPECT_TRUE(logs.contains("flexible-shape metadata: KokoroAlbert.mlmodelc, KokoroNoise_v2.mlmodelc, "
                              "KokoroTail_v2.mlmodelc"));
    for (const char* stage : {"KokoroAlbert.mlmodelc", "KokoroNoise_v2.mlmodelc", "KokoroTail_v2.mlmodelc"}) {
        EXPECT_EQ(stageTag(repo() / stage), "hub") << stage;
    }
    EXPECT_FALSE(fs::exists(repo() / "KokoroNoise_v2.mlmodelc/model.onnx.partial"));
    EXPECT_TRUE(backups().empty());
}

TEST_F(KokoroMigrationTest, ARunCutOffAfterItsDownloadOnlyLosesItsBackups)
{
    localWithStale({});
    writeStage(repo() / ("KokoroProsody.mlmodelc" + kBackup), false, "old");
    writeStage(repo() / (std::string(kVocoder) + kBackup), false, "old");
    ASSERT_TRUE(repair());
    EXPECT_TRUE(backups().empty());
    EXPECT_EQ(stageTag(repo() / kVocoder), "hub");
    EXPECT_FALSE(logs.contains("Recovered"));
    EXPECT_TRUE(nginx.accessLog().empty());
}

TEST_F(KokoroMigrationTest, TwoRepairsOfOneFolderRunOneAfterTheOther)
{
    hubtest::publishRepository(www.path(), kRepo, "main", variantFiles("ANE"));
    localWithStale({kVocoder, "KokoroAlbert.mlmodelc"});
    std::expected<fs::path, DozuraZedResourceError> results[4];
    {
        std::vector<std::jthread> callers;
        for (auto& result : results) {
            callers.emplace_back([&] { result = DozuraZedResourceDownloader::ensureModels(DozuraZedVariant::english, models.path()); });
        }
    }
    for (const auto& result : results) ASSERT_TRUE(result) << describe(result.error());
    EXPECT_EQ(stageTag(repo() / kVocoder), "hub");
    EXPECT_EQ(stageTag(repo() / "KokoroAlbert.mlmodelc"), "hub");
    EXPECT_TRUE(backups().empty());
    // One replacement: a second run would have restored the backups under the first one's download.
    EXPECT_EQ(logs.matching("Replacing legacy Kokoro ANE bundles").size(), 1u);
    EXPECT_FALSE(logs.contains("Recovered"));
    EXPECT_EQ(fileRequestsOnceLogged("KokoroVocoder.mlmodelc/coremldata.bin", 1).size(), 1u);
}
