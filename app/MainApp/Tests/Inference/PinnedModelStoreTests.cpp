// Installing pinned releases from a loopback model hub: verification, progress, failures and
// the staging folders, plus the streaming SHA-256.
#include "Inference/PinnedModelStore.h"

#include "Inference/LlamaRuntime.h"

#include "LoopbackFileServer.h"
#include "ManifestFixture.h"
#include "ProcFiles.h"
#include "TemporaryFolder.h"

#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/VAD/VadManager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string bytesOf(std::size_t size, char seed)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>(seed + static_cast<char>(i % 23));
    }
    return body;
}

using inferencetest::readFile;

class PinnedModelStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModelManifest::Model m;
        m.stableID = "brook.test.model";
        m.modelReleaseID = "test-model/r1";  // two segments: published two folders deep
        m.revision = std::string(40, 'c');
        m.display = ModelManifest::Display{"slot", "Test Model", "1 KB", std::nullopt, std::nullopt};
        const std::pair<const char*, std::size_t> files[] = {{"a.bin", 100}, {"sub/b.bin", 300}, {"c.bin", 600}};
        char seed = 'A';
        for (const auto& [path, size] : files) {
            const auto body = bytesOf(size, seed++);
            ModelManifest::Artifact artifact{std::string("src/") + path, path, std::int64_t(size),
                                             *sha256Of(body),  "owner/repo", std::string(40, 'd')};
            m.artifacts.push_back(artifact);
            server.put("/owner/repo/resolve/" + artifact.revision + "/" + artifact.sourcePath, body,
                       std::string(path) == "sub/b.bin");
        }
        model = m;
    }

    std::expected<std::string, std::string> sha256Of(const std::string& body)
    {
        const auto file = scratch / "body";
        std::ofstream(file, std::ios::binary) << body;
        return PinnedModelStore::sha256(file);
    }

    PinnedModelStore store(std::string catalogID = "catalog-1", DiskSpace space = DiskSpace([](const fs::path&) {
                               return VolumeCapacities{};
                           }))
    {
        return PinnedModelStore(root, std::move(catalogID), PinnedModelStore::liveDownload, std::move(space),
                                QUrl(server.url()));
    }

    std::expected<fs::path, PinnedModelStoreError> install(PinnedModelStore s, std::vector<double>* progress = nullptr)
    {
        return QCoro::waitFor(s.install(model, [progress](double f) {
            if (progress) progress->push_back(f);
        }));
    }

    std::size_t stagingFolders() const
    {
        std::size_t count = 0;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root / ".partial", error); !error && it != fs::end(it);
             it.increment(error)) {
            count += it->path().filename().string().size() > 36 && it->is_directory() ? 1 : 0;
        }
        return count;
    }

    TemporaryFolder scratch;
    TemporaryFolder data;
    fs::path root = data / "pinned-models.noindex";
    LoopbackFileServer server;
    ModelManifest::Model model;
};

}  // namespace

TEST_F(PinnedModelStoreTest, InstallsVerifiesAndReportsProgressByBytes)
{
    std::vector<double> progress;
    const auto folder = install(store(), &progress);
    ASSERT_TRUE(folder) << folder.error().userMessage();
    EXPECT_EQ(*folder, root / "test-model" / "r1");
    EXPECT_EQ(readFile(*folder / "sub/b.bin"), bytesOf(300, 'B'));

    // After each file exactly its share; the split file also reports its middle.
    const auto has = [&](double value) {
        return std::ranges::find_if(progress, [&](double p) { return std::abs(p - value) < 1e-9; }) != progress.end();
    };
    for (const double expected : {0.1, 0.25, 0.4, 1.0}) {
        EXPECT_TRUE(has(expected)) << expected << " in " << ::testing::PrintToString(progress);
    }
    EXPECT_TRUE(std::ranges::is_sorted(progress));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    const auto marker = PinnedModelStore::Marker::decode(readFile(*folder / PinnedModelStore::markerName));
    EXPECT_EQ(marker, (PinnedModelStore::Marker{"brook.test.model", "test-model/r1", "catalog-1", model.revision, 3}));
    EXPECT_EQ(stagingFolders(), 0u);
    EXPECT_TRUE(store().isInstalledAndVerified(model));
}

TEST_F(PinnedModelStoreTest, AVerifiedReleaseIsReturnedWithoutARequest)
{
    ASSERT_TRUE(install(store()));
    const int requests = server.requests();
    std::vector<double> progress;
    ASSERT_TRUE(install(store(), &progress));
    EXPECT_EQ(server.requests(), requests);
    EXPECT_TRUE(progress.empty());
}

TEST_F(PinnedModelStoreTest, StaleReleasesAreDownloadedAgainInFull)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> damage;
        std::string catalogID = "catalog-1";
    };
    const Case cases[] = {
        {"new catalogue edition", [](const fs::path&) {}, "catalog-2"},
        {"one byte changed",
         [](const fs::path& folder) {
             std::fstream file(folder / "c.bin", std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(300);
             file.put('!');
         }},
        {"marker not JSON", [](const fs::path& folder) { std::ofstream(folder / PinnedModelStore::markerName) << "{"; }},
        {"marker missing", [](const fs::path& folder) { fs::remove(folder / PinnedModelStore::markerName); }},
        {"marker counts other artifacts",
         [](const fs::path& folder) {
             std::ofstream(folder / PinnedModelStore::markerName)
                 << R"({"stableID":"brook.test.model","modelReleaseID":"test-model/r1","catalogID":"catalog-1",)"
                 << R"("revision":"cccccccccccccccccccccccccccccccccccccccc","artifactCount":2})";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(install(store()));
        const auto folder = root / model.modelReleaseID;
        std::ofstream(folder / "extra.txt") << "ignored";
        c.damage(folder);
        const int before = server.requests();
        ASSERT_TRUE(install(store(c.catalogID)));
        EXPECT_EQ(server.requests() - before, 3);
        EXPECT_TRUE(store(c.catalogID).isInstalledAndVerified(model));
        EXPECT_FALSE(fs::exists(folder / "extra.txt"));  // the whole folder was replaced
    }
}

TEST_F(PinnedModelStoreTest, AnErrorPageIsRefusedAndTheOldReleaseKept)
{
    ASSERT_TRUE(install(store()));
    const auto old = readFile(root / model.modelReleaseID / "a.bin");
    server.remove("/owner/repo/resolve/" + model.artifacts[2].revision + "/src/c.bin");
    const auto result = install(store("catalog-2"));
    ASSERT_FALSE(result);
    // The downloader fails an error answer itself: the page never lands as the file.
    EXPECT_EQ(result.error().kind, PinnedModelStoreError::Kind::downloadFailed);
    EXPECT_NE(result.error().userMessage().find("404"), std::string::npos) << result.error().userMessage();
    EXPECT_EQ(stagingFolders(), 0u);
    EXPECT_EQ(readFile(root / model.modelReleaseID / "a.bin"), old);
    EXPECT_TRUE(store().isInstalledAndVerified(model));
}

TEST_F(PinnedModelStoreTest, AWrongDigestOfTheRightSizeIsRefused)
{
    server.put("/owner/repo/resolve/" + model.artifacts[0].revision + "/src/a.bin", std::string(100, 'z'));
    const auto result = install(store());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, PinnedModelStoreError::Kind::digestMismatch);
    EXPECT_EQ(result.error().expectedDigest, model.artifacts[0].sha256);
    EXPECT_EQ(result.error().actualDigest, *sha256Of(std::string(100, 'z')));
    EXPECT_FALSE(fs::exists(root / model.modelReleaseID));
}

TEST_F(PinnedModelStoreTest, NotEnoughSpaceTouchesNothing)
{
    const auto result = install(store("catalog-1", DiskSpace([](const fs::path&) {
                                          return VolumeCapacities{std::nullopt, 5'000};
                                      })));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), PinnedModelStoreError::notEnoughSpace("Test Model", 1000, 5000));
    EXPECT_TRUE(result.error().userMessage().starts_with("Test Model needs ")) << result.error().userMessage();
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(PinnedModelStoreTest, UnreachableModelsAreUnavailable)
{
    model.status = "draft";
    const auto result = install(store());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().userMessage(), "Pinned model is unavailable: brook.test.model");
}

TEST_F(PinnedModelStoreTest, AbandonedStagingIsRemovedAndHeldStagingKept)
{
    const auto abandoned = root / ".partial" / "test-model" / "r0-0A1B2C3D-0000-4000-8000-000000000001";
    const auto held = root / ".partial" / "other-0A1B2C3D-0000-4000-8000-000000000002";
    fs::create_directories(abandoned);
    fs::create_directories(held);
    std::ofstream(abandoned / "a.bin") << "partial";
    const int fd = ::open(held.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    ASSERT_TRUE(install(store()));
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(held));
    ::close(fd);
}

TEST(PinnedModelStoreDigest, KnownVectors)
{
    TemporaryFolder folder;
    struct Case {
        std::string input;
        std::string digest;
    };
    const Case cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        std::ofstream(folder / "f", std::ios::binary | std::ios::trunc) << c.input;
        EXPECT_EQ(PinnedModelStore::sha256(folder / "f"), c.digest) << c.input;
    }
    EXPECT_FALSE(PinnedModelStore::sha256(folder / "missing"));
}

TEST(PinnedModelStoreDigest, ChunkBoundariesMatchSha256sum)
{
    TemporaryFolder folder;
    constexpr std::size_t chunk = 4 * 1024 * 1024;
    for (const std::size_t size : {chunk - 1, chunk, chunk + 1}) {
        const auto file = folder / ("f" + std::to_string(size));
        std::ofstream(file, std::ios::binary) << bytesOf(size, 'q');
        const auto command = "sha256sum '" + file.string() + "'";
        std::string expected(64, '\0');
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        ASSERT_EQ(std::fread(expected.data(), 1, 64, pipe), 64u);
        ::pclose(pipe);
        EXPECT_EQ(PinnedModelStore::sha256(file), expected) << size;
    }
}

TEST(LocalPinnedModelRuntime, AnUnlistedIdIsUnavailableAndTheHubOffline)
{
    vocalbrook::ModelHub::setOfflineMode(false);
    TemporaryFolder folder;
    LocalPinnedModelRuntime runtime(folder.path());
    const auto result = QCoro::waitFor(runtime.install("brook.not.listed", {}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), PinnedModelStoreError::modelUnavailable("brook.not.listed"));
    EXPECT_TRUE(vocalbrook::ModelHub::offlineMode());
    vocalbrook::ModelHub::setOfflineMode(false);
}

TEST(LocalPinnedModelRuntime, TheShippedVoiceActivityModelInstallsWithoutTheNetworkAndRuns)
{
    TemporaryFolder folder;
    int requests = 0;
    LocalPinnedModelRuntime runtime(folder.path(), [&requests](QUrl, fs::path, PinnedModelStore::ProgressHandler)
                                        -> QCoro::Task<std::expected<void, DownloadError>> {
        ++requests;
        co_return std::unexpected(DownloadError{DownloadError::Kind::transport, "offline"});
    });
    const auto installed = QCoro::waitFor(runtime.install("brook.silero.vad.v6.2.1", {}));
    ASSERT_TRUE(installed) << installed.error().userMessage();
    EXPECT_EQ(requests, 0);
    ASSERT_TRUE(installed->model.runtime.path);
    for (const auto& artifact : installed->model.artifacts) {
        const auto file = installed->folder / artifact.installPath;
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << artifact.installPath;
    }

    vocalbrook::MLModelConfiguration configuration;
    auto model = vocalbrook::MLModel::load(installed->folder / *installed->model.runtime.path, configuration);
    ASSERT_TRUE(model) << model.error().userMessage();
    vocalbrook::VadManager detector(vocalbrook::VadConfig{}, std::move(*model));
    const std::vector<float> silence(16000 * 2, 0.0f);
    const auto results = detector.process(std::span<const float>(silence));
    ASSERT_TRUE(results);
    ASSERT_FALSE(results->empty());
    for (const auto& result : *results) EXPECT_LT(result.probability, 0.5f);

    // A second start finds the verified release and copies nothing again.
    const auto again = QCoro::waitFor(runtime.install("brook.silero.vad.v6.2.1", {}));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->folder, installed->folder);
    EXPECT_EQ(requests, 0);
}

TEST_F(PinnedModelStoreTest, ATransportFailureRemovesTheStaging)
{
    const auto port = LlamaEndpoint::freeLoopbackPort();  // nobody listens there
    ASSERT_TRUE(port);
    PinnedModelStore unreachable(root, "catalog-1", PinnedModelStore::liveDownload,
                                 DiskSpace([](const fs::path&) { return VolumeCapacities{}; }),
                                 QUrl(QStringLiteral("http://127.0.0.1:%1").arg(*port)));
    const auto result = QCoro::waitFor(unreachable.install(model, {}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, PinnedModelStoreError::Kind::downloadFailed);
    EXPECT_FALSE(result.error().userMessage().empty());
    EXPECT_EQ(stagingFolders(), 0u);
    EXPECT_FALSE(fs::exists(root / model.modelReleaseID));
}
