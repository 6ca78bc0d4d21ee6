#include "Support/NginxHubFixture.h"

#include "Vocalbrook/Shared/Download/FileDownloader.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"

#include <atomic>
#include <mutex>

using namespace vocalbrook;
namespace fs = std::filesystem;
using hubtest::patternBytes;
using hubtest::readFile;
using hubtest::writeFile;

namespace {

const std::string kCommit = "df2625ac79a7ac6b65ad868fee6d80f320da4232";
const std::string kDiarizerRepo = "BrookInference/speaker-diarization-coreml";

// The diarizer repository at its pinned commit: the two default models, an offline model that the
// default set does not name, a JSON file that comes along and a README that does not.
std::map<std::string, std::string> diarizerFiles()
{
    return {
        {"config.json", R"({"sample_rate":16000})"},
        {"README.md", "# models"},
        {"pyannote_segmentation.mlmodelc/coremldata.bin", "{}"},
        {"pyannote_segmentation.mlmodelc/model.onnx", patternBytes(3000, 2)},
        {"pyannote_segmentation.mlmodelc/weights/weight.bin", patternBytes(200'000, 3)},
        {"wespeaker_v2.mlmodelc/coremldata.bin", "{}"},
        {"wespeaker_v2.mlmodelc/model.onnx", patternBytes(5000, 4)},
        {"wespeaker_v2.mlmodelc/weights/weight.bin", patternBytes(2'000'000, 5)},
        {"Segmentation.mlmodelc/coremldata.bin", "{}"},
    };
}

class RepositoryDownload : public hubtest::NginxHubTest {
protected:
    void SetUp() override
    {
        NginxHubTest::SetUp();
        hubtest::publishRepository(www.path(), kDiarizerRepo, kCommit, files);
    }
    fs::path repositoryFolder() const { return models / "speaker-diarization"; }

    std::expected<void, DownloadError> download(ProgressHandler handler = {}, std::stop_token stop = {})
    {
        return ModelHub::download(Repo::diarizer, models.path(),
                                  {.config = hubtest::fastConfig(), .progressHandler = handler, .stopToken = stop});
    }

    const std::map<std::string, std::string> files = diarizerFiles();
};

}  // namespace

TEST_F(RepositoryDownload, WholeRepositoryWithProgress)
{
    std::mutex lock;
    std::vector<DownloadProgress> progress;
    const auto downloaded = download([&](const DownloadProgress& p) {
        const std::lock_guard guard(lock);
        progress.push_back(p);
    });
    ASSERT_TRUE(downloaded) << downloaded.error();

    for (const std::string name : {"config.json", "pyannote_segmentation.mlmodelc/model.onnx",
                                   "pyannote_segmentation.mlmodelc/weights/weight.bin",
                                   "wespeaker_v2.mlmodelc/weights/weight.bin", "wespeaker_v2.mlmodelc/coremldata.bin"}) {
        EXPECT_EQ(readFile(repositoryFolder() / name), files.at(name)) << name;
    }
    EXPECT_FALSE(fs::exists(repositoryFolder() / "README.md"));
    EXPECT_FALSE(fs::exists(repositoryFolder() / "Segmentation.mlmodelc"));
    EXPECT_EQ(readFile(repositoryFolder() / ".vocalbrook-revision"), kCommit + "\n");

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), (DownloadProgress{0, DownloadPhase::listing()}));
    double previous = 0;
    for (const auto& p : progress) {
        EXPECT_LE(p.fractionCompleted, 0.5);
        EXPECT_GE(p.fractionCompleted, previous);
        previous = p.fractionCompleted;
    }
    EXPECT_EQ(progress.back(), (DownloadProgress{0.5, DownloadPhase::downloading(7, 7)}));
    EXPECT_TRUE(logs.contains("Downloading speaker-diarization from HuggingFace..."));
    EXPECT_TRUE(logs.contains("Found 7 files to download"));
    EXPECT_TRUE(logs.contains("Downloaded 7/7 files"));
    EXPECT_TRUE(logs.contains("Downloaded all required models for speaker-diarization"));
    fileRequestsOnceLogged("", 7);
    for (const auto& access : fileRequests()) EXPECT_EQ(access.status, 200) << access.uri;
    EXPECT_EQ(fileRequests().size(), 7u);
    EXPECT_TRUE(fileRequests("/resolve/" + kCommit + "/").size() == 7u);  // the pinned commit is fetched

    // Everything present: nothing is fetched and nothing is reported past the listing.
    progress.clear();
    ASSERT_TRUE(download([&](const DownloadProgress& p) { progress.push_back(p); }));
    EXPECT_EQ(fileRequests().size(), 7u);
    EXPECT_EQ(progress, (std::vector<DownloadProgress>{{0, DownloadPhase::listing()}}));
}

TEST_F(RepositoryDownload, ResumesAfterAnInterruptionWithoutFetchingFinishedFiles)
{
    // Cut the transfer inside the large wespeaker weights, which are listed last.
    std::stop_source stop;
    const auto cut = download(
        [&stop](const DownloadProgress& p) {
            if (p.phase.completedFiles == 6 && p.fractionCompleted > 0.3) stop.request_stop();
        },
        stop.get_token());
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, DownloadError::Kind::cancelled);

    const fs::path weights = repositoryFolder() / "wespeaker_v2.mlmodelc/weights/weight.bin";
    const fs::path partial = FileDownloader::partialFileFor(weights);
    ASSERT_TRUE(fs::exists(partial));
    const auto partialSize = fs::file_size(partial);
    EXPECT_GT(partialSize, 0u);
    EXPECT_LT(partialSize, files.at("wespeaker_v2.mlmodelc/weights/weight.bin").size());
    EXPECT_FALSE(fs::exists(weights));
    EXPECT_TRUE(fs::exists(repositoryFolder() / "pyannote_segmentation.mlmodelc/weights/weight.bin"));
    ASSERT_EQ(fileRequestsOnceLogged("wespeaker_v2.mlmodelc/weights/weight.bin", 1).size(), 1u);
    const auto requestsBefore = fileRequests().size();

    ASSERT_TRUE(download()) << "resume";
    EXPECT_EQ(readFile(weights), files.at("wespeaker_v2.mlmodelc/weights/weight.bin"));
    EXPECT_FALSE(fs::exists(partial));
    fileRequestsOnceLogged("wespeaker_v2.mlmodelc/weights/weight.bin", 2);
    const auto all = fileRequests();
    ASSERT_EQ(all.size(), requestsBefore + 1);  // only the cut file again
    const auto& resumed = all.back();
    EXPECT_NE(resumed.uri.find("wespeaker_v2.mlmodelc/weights/weight.bin"), std::string::npos);
    EXPECT_EQ(resumed.status, 206);
    EXPECT_EQ(resumed.range, "bytes=" + std::to_string(partialSize) + "-");
    EXPECT_FALSE(resumed.ifRange.empty());
}

TEST_F(RepositoryDownload, FailsCleanlyWithoutANetwork)
{
    // A folder from an earlier revision: a failed listing must leave it exactly as it was.
    writeFile(repositoryFolder() / ".vocalbrook-revision", "older\n");
    writeFile(repositoryFolder() / "pyannote_segmentation.mlmodelc/coremldata.bin", "{}");

    std::vector<DownloadProgress> progress;
    HFClient::setOfflineMode(true);
    const auto offline = download([&](const DownloadProgress& p) { progress.push_back(p); });
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error(), DownloadError::networkDisabled("download(speaker-diarization)"));
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(nginx.accessLog().empty());
    HFClient::setOfflineMode(false);

    ModelRegistry::setBaseURL("http://127.0.0.1:9");  // nothing listens there
    const auto unreachable = download();
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind, DownloadError::Kind::transport);
    EXPECT_EQ(unreachable.error().transportFailure, TransportFailure::cannotConnectToHost);
    EXPECT_EQ(readFile(repositoryFolder() / ".vocalbrook-revision"), "older\n");
    EXPECT_TRUE(fs::exists(repositoryFolder() / "pyannote_segmentation.mlmodelc/coremldata.bin"));
}

TEST_F(RepositoryDownload, RevisionOverrideReplacesThePinnedCommit)
{
    hubtest::publishRepository(www.path(), kDiarizerRepo, "main", files);
    ModelRegistry::setRevisionOverride(kDiarizerRepo, "main");
    ASSERT_TRUE(download());
    EXPECT_EQ(fileRequests("/resolve/main/").size(), 7u);
    EXPECT_FALSE(fs::exists(repositoryFolder() / ".vocalbrook-revision"));  // never written for main
}

TEST_F(RepositoryDownload, SubPathRepositoryFindsRootFilesAndStoresWithoutThePrefix)
{
    const std::string repo = "BrookInference/parakeet-realtime-eou-120m-coreml";
    hubtest::publishRepository(www.path(), repo, "main",
                               {
                                   {"160ms/streaming_encoder.mlmodelc/coremldata.bin", "{}"},
                                   {"160ms/streaming_encoder.mlmodelc/weights/weight.bin", patternBytes(1000)},
                                   {"160ms/decoder.mlmodelc/coremldata.bin", "{}"},
                                   {"160ms/joint_decision.mlmodelc/coremldata.bin", "{}"},
                                   {"160ms/extra/table.bin", "table"},
                                   {"320ms/decoder.mlmodelc/coremldata.bin", "{}"},
                                   {"vocab.json", R"(["a","b"])"},  // at the root, not under 160ms
                               });
    const auto downloaded = ModelHub::download(Repo::parakeetEou160, models.path(), {.config = hubtest::fastConfig()});
    ASSERT_TRUE(downloaded) << downloaded.error();
    const fs::path folder = models / "parakeet-eou-streaming/160ms";
    EXPECT_EQ(readFile(folder / "streaming_encoder.mlmodelc/weights/weight.bin"), patternBytes(1000));
    EXPECT_EQ(readFile(folder / "vocab.json"), R"(["a","b"])");
    EXPECT_EQ(readFile(folder / "extra/table.bin"), "table");
    EXPECT_FALSE(fs::exists(models / "parakeet-eou-streaming/320ms"));
    EXPECT_TRUE(fileRequests("320ms").empty());
}

TEST_F(RepositoryDownload, MissingRequiredFileIsReportedAfterTheDownload)
{
    fs::remove_all(www / kDiarizerRepo / "resolve" / kCommit / "wespeaker_v2.mlmodelc");
    hubtest::publishRepository(www.path(), kDiarizerRepo, kCommit,
                               {{"pyannote_segmentation.mlmodelc/coremldata.bin", "{}"}, {"config.json", "{}"}});
    const auto downloaded = download();
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), DownloadError::modelNotFound("wespeaker_v2.mlmodelc"));
    EXPECT_TRUE(fs::exists(repositoryFolder() / "pyannote_segmentation.mlmodelc/coremldata.bin"));
}

TEST_F(RepositoryDownload, SubdirectoryDownloadFetchesOneFolderConcurrently)
{
    const std::string repo = "BrookInference/kokoro-82m-coreml";
    std::map<std::string, std::string> voices;
    for (int i = 0; i < 7; ++i) voices["voices/v" + std::to_string(i) + ".bin"] = patternBytes(40'000 + i, 10 + i);
    voices["voices/skip/unwanted.bin"] = "no";
    voices["ANE/other.bin"] = "no";
    hubtest::publishRepository(www.path(), repo, "main", voices);

    std::mutex lock;
    std::vector<DownloadProgress> progress;
    const fs::path local = models / "kokoro";
    const auto downloaded = ModelHub::downloadSubdirectory(
        Repo::kokoro, "voices", local,
        {.config = hubtest::fastConfig(),
         .progressHandler = [&](const DownloadProgress& p) {
             const std::lock_guard guard(lock);
             progress.push_back(p);
         },
         .shouldSkip = [](const std::string& path) { return path == "voices/skip"; }});
    ASSERT_TRUE(downloaded) << downloaded.error();
    for (int i = 0; i < 7; ++i) {
        const std::string name = "voices/v" + std::to_string(i) + ".bin";
        EXPECT_EQ(readFile(local / name), voices.at(name));
    }
    EXPECT_FALSE(fs::exists(local / "voices/skip"));
    EXPECT_TRUE(nginx.accessLog().size() > 0);
    for (const auto& access : nginx.accessLog()) EXPECT_EQ(access.uri.find("skip"), std::string::npos);

    EXPECT_EQ(progress.front(), (DownloadProgress{0, DownloadPhase::listing()}));
    EXPECT_EQ(progress[1], (DownloadProgress{0, DownloadPhase::downloading(0, 7)}));
    EXPECT_EQ(progress.back(), (DownloadProgress{1.0, DownloadPhase::downloading(7, 7)}));
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i].fractionCompleted, progress[i - 1].fractionCompleted);
    }
    EXPECT_TRUE(logs.contains("Found 7 files in voices"));
    EXPECT_EQ(logs.matching(" voices files").size(), 2u);  // after the 5th and the 7th
    EXPECT_TRUE(logs.contains("Downloaded 7/7 voices files"));
    EXPECT_TRUE(logs.contains("Downloaded voices from kokoro"));

    // Again: everything is present, no file request and no file-count line.
    logs.clear();
    const auto before = fileRequestsOnceLogged("/voices/", 7).size();
    ASSERT_TRUE(ModelHub::downloadSubdirectory(Repo::kokoro, "voices", local,
                                               {.config = hubtest::fastConfig(), .shouldSkip = [](const std::string& path) {
                                                    return path == "voices/skip";
                                                }}));
    EXPECT_EQ(fileRequests().size(), before);
    EXPECT_TRUE(logs.matching(" voices files").empty());

    HFClient::setOfflineMode(true);
    EXPECT_EQ(ModelHub::downloadSubdirectory(Repo::kokoro, "voices", local).error(),
              DownloadError::networkDisabled("download(kokoro/voices)"));
}

TEST_F(RepositoryDownload, ClearingCachesStaysInsideTheCacheFolders)
{
    environment.set("XDG_DATA_HOME", (models / "data").string()).set("XDG_CACHE_HOME", (models / "cache").string());
    writeFile(models / "data/Vocalbrook/Models/speaker-diarization/x.bin", "x");
    writeFile(models / "data/keep.txt", "the user's");
    writeFile(models / "cache/vocalbrook/lexicon.json", "{}");
    writeFile(models / "cache/other/keep.txt", "another program's");

    ModelHub::clearCache(Repo::vad, models / "data/Vocalbrook/Models");  // never downloaded: quiet
    ModelHub::clearCache(Repo::diarizer, models / "data/Vocalbrook/Models");
    EXPECT_FALSE(fs::exists(models / "data/Vocalbrook/Models/speaker-diarization"));
    ModelHub::clearAllCaches();
    EXPECT_FALSE(fs::exists(models / "data/Vocalbrook/Models"));
    EXPECT_FALSE(fs::exists(models / "cache/vocalbrook"));
    EXPECT_TRUE(fs::exists(models / "data/keep.txt"));
    EXPECT_TRUE(fs::exists(models / "cache/other/keep.txt"));
    ModelHub::clearAllCaches();
    EXPECT_EQ(logs.matching("All model caches cleared").size(), 2u);
}
