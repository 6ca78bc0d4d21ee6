#include "Support/NginxHubFixture.h"

#include "OnnxTestModels.h"

#include "Vocalbrook/Shared/Download/ModelHub.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

using namespace vocalbrook;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using hubtest::readFile;
using hubtest::writeFile;

namespace {

const std::string kCommit = "df2625ac79a7ac6b65ad868fee6d80f320da4232";
const std::string kDiarizerRepo = "BrookInference/speaker-diarization-coreml";
const std::vector<std::string> kModels{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"};

constexpr const char* kDoubling = R"(
doubling (float[1,4] x) => (float[1,4] y) {
    two = Constant <value = float {2}> ()
    y = Mul (x, two)
}
)";
constexpr const char* kDescription = R"({
  "inputs": [{"name": "x", "type": "multiArray", "dataType": "float32", "shape": [1, 4]}],
  "outputs": [{"name": "y", "type": "multiArray", "dataType": "float32", "shape": [1, 4]}],
  "metadata": {"shortDescription": "doubling test model"}
})";

// The diarizer repository at its pinned commit, made of two real ONNX models.
const std::map<std::string, std::string>& publishedFiles()
{
    static const std::map<std::string, std::string> files = [] {
        hubtest::TestFolder built;
        std::map<std::string, std::string> contents{{"config.json", "{}"}};
        for (const auto& model : kModels) {
            const fs::path folder = vocalbrook::testing::writeCompiledModel(built.path(), model, kDoubling, kDescription);
            for (const char* file : {"coremldata.bin", "model.onnx"}) contents[model + "/" + file] = readFile(folder / file);
        }
        return contents;
    }();
    return files;
}

class ModelLoading : public hubtest::NginxHubTest {
protected:
    void SetUp() override
    {
        NginxHubTest::SetUp();
        hubtest::publishRepository(www.path(), kDiarizerRepo, kCommit, publishedFiles());
    }
    fs::path cache() const { return models / "speaker-diarization"; }
    ModelLoadOptions options(ProgressHandler handler = {}) const
    {
        return {.config = hubtest::fastConfig(), .progressHandler = std::move(handler)};
    }
    void downloadFirst()
    {
        ASSERT_TRUE(ModelHub::download(Repo::diarizer, models.path(), {.config = hubtest::fastConfig()}));
        logs.clear();
    }
    // The engine's load step: both compiled models through the model layer.
    std::expected<int, DownloadError> loadBoth() const
    {
        for (const auto& model : kModels) {
            auto loaded = ModelHub::loadCompiledModel(cache() / model, MLModelConfiguration{});
            if (!loaded) return std::unexpected(loaded.error());
        }
        return static_cast<int>(kModels.size());
    }
    std::expected<int, DownloadError> loadWithRecovery(std::function<std::expected<int, DownloadError>()> step)
    {
        return ModelHub::loadWithRecovery<int>(Repo::diarizer, models.path(), {kModels.begin(), kModels.end()},
                                               options(), step);
    }
    std::size_t modelProgramRequests() const { return fileRequests("model.onnx").size(); }
};

}  // namespace

TEST_F(ModelLoading, LoadModelsDownloadsWhatIsMissingThenLoads)
{
    std::mutex lock;
    std::vector<DownloadProgress> progress;
    const auto loaded = ModelHub::loadModels(Repo::diarizer, kModels, models.path(), MLComputeUnits::cpuAndNeuralEngine,
                                             options([&](const DownloadProgress& p) {
                                                 const std::lock_guard guard(lock);
                                                 progress.push_back(p);
                                             }));
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 2u);
    const auto& model = loaded->at("wespeaker_v2.mlmodelc");
    EXPECT_EQ(model->modelDescription().inputs.front().name, "x");
    EXPECT_EQ(model->configuration(),
              (MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, /*allowLowPrecisionAccumulationOnGPU=*/true}));

    EXPECT_TRUE(logs.contains("Models not found in cache at " + cache().string()));
    EXPECT_EQ(logs.matching("Compiled model ").size(), 2u);
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress.front(), (DownloadProgress{0, DownloadPhase::listing()}));
    const std::vector<DownloadProgress> tail(progress.end() - 3, progress.end());
    EXPECT_EQ(tail, (std::vector<DownloadProgress>{{0.5, DownloadPhase::compiling("pyannote_segmentation.mlmodelc")},
                                                   {0.75, DownloadPhase::compiling("wespeaker_v2.mlmodelc")},
                                                   {1.0, DownloadPhase::compiling("")}}));
}

TEST_F(ModelLoading, CurrentCacheLoadsWithoutARequest)
{
    downloadFirst();
    const auto accessBefore = nginx.accessLog().size();
    std::vector<DownloadProgress> progress;
    const auto loaded = ModelHub::loadModels(Repo::diarizer, kModels, models.path(), MLComputeUnits::all,
                                             options([&](const DownloadProgress& p) { progress.push_back(p); }));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(nginx.accessLog().size(), accessBefore);
    EXPECT_TRUE(logs.contains("Found speaker-diarization locally, no download needed"));
    EXPECT_EQ(progress, (std::vector<DownloadProgress>{{0.5, DownloadPhase::downloading(0, 0)},
                                                       {0.5, DownloadPhase::compiling("pyannote_segmentation.mlmodelc")},
                                                       {0.75, DownloadPhase::compiling("wespeaker_v2.mlmodelc")},
                                                       {1.0, DownloadPhase::compiling("")}}));

    progress.clear();
    const auto none = ModelHub::loadModels(Repo::diarizer, {}, models.path(), MLComputeUnits::all,
                                           options([&](const DownloadProgress& p) { progress.push_back(p); }));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(progress.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
}

TEST_F(ModelLoading, CorruptedCacheIsPurgedDownloadedAgainAndLoaded)
{
    downloadFirst();
    writeFile(cache() / "wespeaker_v2.mlmodelc/model.onnx", "not an ONNX graph");
    const auto before = modelProgramRequests();

    const auto loaded = loadWithRecovery([this] { return loadBoth(); });
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, 2);
    EXPECT_EQ(readFile(cache() / "wespeaker_v2.mlmodelc/model.onnx"), publishedFiles().at("wespeaker_v2.mlmodelc/model.onnx"));
    EXPECT_EQ(modelProgramRequests(), before + 2);  // both programs again: the whole folder was purged
    EXPECT_TRUE(logs.contains("First load failed: Couldn't load model wespeaker_v2.mlmodelc"));
    EXPECT_TRUE(logs.contains("Deleting cache and re-downloading…"));
    EXPECT_TRUE(logs.contains("Successfully deleted corrupted cache at " + cache().string()));
    EXPECT_FALSE(logs.contains("Load still failing"));

    // loadModels recovers the same way from a compiled folder without its description.
    fs::remove(cache() / "pyannote_segmentation.mlmodelc/coremldata.bin");
    logs.clear();
    const auto models = ModelHub::loadModels(Repo::diarizer, kModels, this->models.path(), MLComputeUnits::all, options());
    ASSERT_TRUE(models) << models.error();
    EXPECT_TRUE(logs.contains("First load failed: Missing coremldata.bin in model: pyannote_segmentation.mlmodelc"));
}

TEST_F(ModelLoading, IncompleteFolderIsDownloadedBeforeTheLoadStepRuns)
{
    downloadFirst();
    fs::remove(cache() / "pyannote_segmentation.mlmodelc/coremldata.bin");
    writeFile(cache() / "wespeaker_v2.mlmodelc/weights.bin.partial", "half");
    int steps = 0;
    const auto loaded = loadWithRecovery([&] {
        ++steps;
        return loadBoth();
    });
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(steps, 1);
    EXPECT_TRUE(logs.contains("Models missing or incomplete in cache at " + cache().string() +
                              ": [\"pyannote_segmentation.mlmodelc\", \"wespeaker_v2.mlmodelc\"]"));
    EXPECT_FALSE(logs.contains("First load failed"));
}

// Failures that a fresh download cannot fix (refused or missing files on the hub, a full disk)
// must not cost the user the files already cached.
TEST_F(ModelLoading, FailuresThatAreNotCorruptionKeepTheCache)
{
    downloadFirst();
    fs::remove_all(cache() / "wespeaker_v2.mlmodelc");
    fs::remove_all(www / kDiarizerRepo / "resolve" / kCommit / "wespeaker_v2.mlmodelc");  // listed, but 404

    const auto loaded = ModelHub::loadModels(Repo::diarizer, kModels, models.path(), MLComputeUnits::all, options());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), DownloadError::downloadFailed("wespeaker_v2.mlmodelc/coremldata.bin", 404));
    EXPECT_TRUE(fs::exists(cache() / "pyannote_segmentation.mlmodelc/model.onnx"));
    EXPECT_TRUE(logs.contains("preserving model cache"));
    EXPECT_FALSE(logs.contains("Deleting cache"));

    hubtest::publishRepository(www.path(), kDiarizerRepo, kCommit, publishedFiles());
    ASSERT_TRUE(ModelHub::download(Repo::diarizer, models.path(), {.config = hubtest::fastConfig()}));
    const auto full = loadWithRecovery([] -> std::expected<int, DownloadError> {
        return std::unexpected(DownloadError::fileSystemError("write", "/tmp/x", ENOSPC));
    });
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().systemError, ENOSPC);
    EXPECT_TRUE(fs::exists(cache() / "wespeaker_v2.mlmodelc/model.onnx"));
}

TEST_F(ModelLoading, TwoLoadsOfOneRepositoryDoNotPurgeEachOther)
{
    downloadFirst();
    writeFile(cache() / "wespeaker_v2.mlmodelc/model.onnx", "corrupt");
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    const auto step = [&]() -> std::expected<int, DownloadError> {
        if (++inside > 1) ++overlap;
        std::this_thread::sleep_for(50ms);  // a load takes a while; another call must not purge under it
        auto loaded = loadBoth();
        --inside;
        return loaded;
    };
    std::expected<int, DownloadError> first = 0, second = 0;
    {
        std::jthread a([&] { first = loadWithRecovery(step); });
        std::jthread b([&] { second = loadWithRecovery(step); });
    }
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_EQ(logs.matching("Deleting cache and re-downloading").size(), 1u);
}

TEST_F(ModelLoading, OfflineRefusesAndKeepsTheCache)
{
    HFClient::setOfflineMode(true);
    const auto missing = loadWithRecovery([this] { return loadBoth(); });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), DownloadError::modelMissing("speaker-diarization", kModels));
    EXPECT_TRUE(logs.contains("Offline mode: required models missing or incomplete at " + cache().string() +
                              ": [\"pyannote_segmentation.mlmodelc\", \"wespeaker_v2.mlmodelc\"]"));

    logs.clear();
    const auto viaModels = ModelHub::loadModels(Repo::diarizer, kModels, models.path(), MLComputeUnits::all, options());
    ASSERT_FALSE(viaModels);
    EXPECT_EQ(viaModels.error().kind, DownloadError::Kind::modelMissing);
    EXPECT_TRUE(logs.contains("Offline mode: required models missing at " + cache().string()));
    EXPECT_TRUE(logs.contains("Offline mode: load failed and re-download blocked. Vocalbrook offline mode: required "
                              "models missing for speaker-diarization: pyannote_segmentation.mlmodelc, wespeaker_v2.mlmodelc"));
    EXPECT_TRUE(nginx.accessLog().empty());

    HFClient::setOfflineMode(false);
    downloadFirst();
    HFClient::setOfflineMode(true);
    writeFile(cache() / "wespeaker_v2.mlmodelc/model.onnx", "corrupt");
    const auto failed = loadWithRecovery([this] { return loadBoth(); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, DownloadError::Kind::modelLoadFailed);
    EXPECT_TRUE(logs.contains("Offline mode: load failed and re-download blocked. Couldn't load model wespeaker_v2.mlmodelc"));
    EXPECT_EQ(readFile(cache() / "wespeaker_v2.mlmodelc/model.onnx"), "corrupt");
}

TEST_F(ModelLoading, CancellationAndNetworkHiccupsKeepTheCache)
{
    downloadFirst();
    struct Case {
        DownloadError error;
        std::string line;
    };
    const Case cases[] = {
        {DownloadError::cancelledError(), "Load cancelled; preserving model cache. The download was cancelled."},
        {DownloadError::transportError(TransportFailure::timedOut, ""),
         "Load failed with transient network error; preserving model cache for resume. The request timed out."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        logs.clear();
        int steps = 0;
        const auto loaded = loadWithRecovery([&]() -> std::expected<int, DownloadError> {
            ++steps;
            return std::unexpected(c.error);
        });
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), c.error);
        EXPECT_EQ(steps, 1);
        EXPECT_TRUE(logs.contains(c.line));
        EXPECT_FALSE(logs.contains("Load still failing"));
        EXPECT_TRUE(fs::exists(cache() / "wespeaker_v2.mlmodelc/model.onnx"));
    }
}

TEST_F(ModelLoading, SecondFailureIsDiagnosedAgainstThePublishedSizes)
{
    const auto alwaysBroken = []() -> std::expected<int, DownloadError> {
        return std::unexpected(DownloadError::modelLoadFailed("wespeaker_v2.mlmodelc", "unsupported operator"));
    };
    const auto loaded = loadWithRecovery(alwaysBroken);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), DownloadError::modelLoadFailed("wespeaker_v2.mlmodelc", "unsupported operator"));
    EXPECT_TRUE(logs.contains("Load still failing but all 4 required speaker-diarization files match their published "
                              "HuggingFace sizes — the download is intact and re-downloading cannot fix this. The model "
                              "likely cannot run on this hardware/OS; try a different precision or variant."));

    logs.clear();
    int steps = 0;
    const auto unreachable = loadWithRecovery([&]() -> std::expected<int, DownloadError> {
        if (++steps == 2) ModelRegistry::setBaseURL("http://127.0.0.1:9");  // the hub goes away before the diagnosis
        return alwaysBroken();
    });
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(logs.contains("Load-failure size diagnosis unavailable: Could not connect to the server."));
    ModelRegistry::setBaseURL(nginx.origin());

    logs.clear();
    writeFile(cache() / "wespeaker_v2.mlmodelc/model.onnx", "cut");
    ModelHub::logLoadFailureSizeDiagnosis(Repo::diarizer, models.path(), {kModels.begin(), kModels.end()});
    EXPECT_TRUE(logs.contains("Load still failing and 1 speaker-diarization file(s) are smaller than their published "
                              "HuggingFace size — the cache is truncated; clear it (ModelHub.clearCache) and "
                              "re-download: wespeaker_v2.mlmodelc/model.onnx (3/" +
                              std::to_string(publishedFiles().at("wespeaker_v2.mlmodelc/model.onnx").size()) + " bytes)"));
}

TEST_F(ModelLoading, PinnedRevisionWithoutAMarkerIsDownloadedAgain)
{
    downloadFirst();
    fs::remove(cache() / ".vocalbrook-revision");
    const auto before = modelProgramRequests();
    ASSERT_TRUE(loadWithRecovery([this] { return loadBoth(); }));
    EXPECT_EQ(modelProgramRequests(), before + 2);
    EXPECT_EQ(readFile(cache() / ".vocalbrook-revision"), kCommit + "\n");
}
