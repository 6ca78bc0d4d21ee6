// The application's speech defaults from their public releases, through the application's own
// model path: tiny stand-ins with the published names served by nginx, installed by the pinned
// runtime, loaded by the recogniser and the offline diarizer, counted by the storage figures.
#include "Inference/PublicModelDefaults.h"

#include "ASR/ParakeetEngine.h"
#include "Diarization/BrookOfflineProcessor.h"
#include "Inference/PinnedModelStore.h"
#include "Storage/StorageSources.h"

#include "Support/NginxHubFixture.h"
#include "Support/PublicReleases.h"
#include "LoopbackHttpServer.h"

#include "../../../../Vocalbrook/Tests/Diarizer/Support/DiarizerStandIns.h"
#include <ScriptedAsrModels.h>
#include <TestFixtures.h>
#include <Vocalbrook/ModelRegistry.h>
#include <Vocalbrook/Shared/Download/ModelAssembly.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>
#include <Vocalbrook/Shared/Download/PublicModelSets.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <set>

namespace fs = std::filesystem;
using vocalbrook::Repo;

namespace {

std::vector<float> defaultsTone(double seconds)
{
    std::vector<float> audio(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 300.0 * static_cast<double>(i) / 16000.0));
    return audio;
}

class PublicModelDefaultsTest : public hubtest::NginxHubTest {
protected:
    // Publishes the set the entry resolves to; the host's sizes of its files in download order.
    std::vector<std::int64_t> publish(const PublicModelDefaults::Entry& entry)
    {
        const auto set = vocalbrook::publicModelSet(entry.releaseRepo, entry.variant);
        EXPECT_TRUE(set);
        return set ? hubtest::publishPublicSet(www.path(), *set) : std::vector<std::int64_t>{};
    }

    // The host lists nothing while this lives: nothing can be fetched.
    struct HostGone {
        explicit HostGone(const fs::path& www) : api(www / "api"), hidden(www / "api-hidden") { fs::rename(api, hidden); }
        ~HostGone() { fs::rename(hidden, api); }
        fs::path api, hidden;
    };

    static const PublicModelDefaults::Entry& entry(std::string_view stableID)
    {
        const auto* found = PublicModelDefaults::find(stableID);
        EXPECT_NE(found, nullptr) << stableID;
        return *found;
    }

    std::string catalogID() const
    {
        const auto& manifest = ModelManifest::shipped();
        return manifest ? manifest->catalogID : std::string();
    }

    fs::path pinnedRoot() const { return models.path() / "pinned-models.noindex"; }
    std::shared_ptr<LocalPinnedModelRuntime> runtime = std::make_shared<LocalPinnedModelRuntime>(pinnedRoot());
};

}  // namespace

TEST_F(PublicModelDefaultsTest, TheRecognitionDefaultIsFetchedAssembledAndLoadedFromItsPublicRelease)
{
    const auto& recogniser = entry(ParakeetEngine::pinnedModelStableID);
    const std::vector<std::int64_t> sizes = publish(recogniser);
    std::int64_t total = 0;
    for (const auto size : sizes) total += size;

    ParakeetEngine engine(runtime);
    std::vector<double> progress;
    QObject::connect(&engine, &ParakeetEngine::downloadProgressChanged, &engine,
                     [&] { progress.push_back(engine.downloadProgress()); });
    QCoro::waitFor(engine.loadModel());
    QCoreApplication::processEvents();  // progress hops to the main thread on its own
    ASSERT_EQ(engine.modelState(), EngineModelState::loaded) << engine.lastLoadError().value_or("");
    // The application asked for it by name; the hub's own downloads stay off.
    EXPECT_TRUE(vocalbrook::ModelHub::offlineMode());

    const auto text = QCoro::waitFor(engine.transcribeSamples(defaultsTone(3.0)));
    ASSERT_TRUE(text) << text.error().userMessage();
    EXPECT_EQ(*text, "one two three");

    // After each file the bar stands at the host's sizes of the files so far.
    std::int64_t done = 0;
    for (const auto size : sizes) {
        done += size;
        const double expected = double(done) / double(total);
        EXPECT_TRUE(std::ranges::any_of(progress, [&](double value) { return std::abs(value - expected) < 1e-12; }))
            << expected;
    }

    // Installed as the pinned store installs: marker, host's sizes, recorded digests; the storage
    // figure counts it.
    const PublicModelInstaller installer(pinnedRoot(), catalogID());
    const auto installed = installer.installedAndVerified(recogniser);
    ASSERT_TRUE(installed);
    ASSERT_EQ(installed->artifacts.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(installed->artifacts[i].bytes, sizes[i]) << installed->artifacts[i].installPath;
        EXPECT_EQ(installed->artifacts[i].sha256,
                  *vocalbrook::ModelAssembly::sha256(installer.releaseFolder(recogniser) / installed->artifacts[i].installPath));
    }
    EXPECT_EQ(installed->runtime.path, std::string(vocalbrook::repo::folderName(Repo::parakeetUltra)));
    EXPECT_TRUE(fs::exists(installer.releaseFolder(recogniser) / PinnedModelStore::markerName));
    std::error_code ignored;
    EXPECT_TRUE(fs::is_empty(pinnedRoot() / PinnedModelStore::stagingName, ignored));
    ModelManifest::Document manifest;
    manifest.catalogID = catalogID();
    EXPECT_EQ(StorageSources::installedModelBytes(manifest, pinnedRoot(), models.path() / "local"), total);

    // A second load finds the release as it is: nothing is fetched again.
    const auto requests = fileRequests().size();
    ParakeetEngine again(runtime);
    QCoro::waitFor(again.loadModel());
    EXPECT_EQ(again.modelState(), EngineModelState::loaded);
    EXPECT_EQ(fileRequests().size(), requests);
}

TEST_F(PublicModelDefaultsTest, AChangedDownloadIsRefusedAndFetchedAgain)
{
    const auto& recogniser = entry(ParakeetEngine::pinnedModelStableID);
    publish(recogniser);
    {
        ParakeetEngine first(runtime);
        QCoro::waitFor(first.loadModel());
        ASSERT_EQ(first.modelState(), EngineModelState::loaded) << first.lastLoadError().value_or("");
    }
    const PublicModelInstaller installer(pinnedRoot(), catalogID());
    const auto set = vocalbrook::publicModelSet(recogniser.releaseRepo, recogniser.variant);
    const fs::path joiner = vocalbrook::ModelAssembly::sourceFile(
        installer.releaseFolder(recogniser) / std::string(vocalbrook::repo::folderName(recogniser.repo)), set->sources[0],
        "joiner.int8.onnx");
    const std::string published = hubtest::readFile(joiner);

    const struct {
        const char* label;
        std::string content;
    } cases[] = {
        {"one byte flipped", [&] {
             std::string changed = published;
             changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x40);
             return changed;
         }()},
        {"cut short", published.substr(0, published.size() / 2)},
    };
    for (const auto& change : cases) {
        SCOPED_TRACE(change.label);
        // Written in place: the assembled joint folder holds the same file.
        { std::ofstream(joiner, std::ios::binary | std::ios::trunc) << change.content; }
        EXPECT_FALSE(installer.installedAndVerified(recogniser));
        {
            // With the host out of reach the changed file is refused, never loaded.
            const HostGone gone(www.path());
            ParakeetEngine refused(runtime);
            QCoro::waitFor(refused.loadModel());
            EXPECT_EQ(refused.modelState(), EngineModelState::unloaded);
            EXPECT_TRUE(refused.lastLoadError());
        }
        const auto before = fileRequests("joiner.int8.onnx").size();
        ParakeetEngine engine(runtime);
        QCoro::waitFor(engine.loadModel());
        ASSERT_EQ(engine.modelState(), EngineModelState::loaded) << engine.lastLoadError().value_or("");
        EXPECT_GT(fileRequests("joiner.int8.onnx").size(), before);
        EXPECT_EQ(hubtest::readFile(joiner), published);
        EXPECT_TRUE(installer.installedAndVerified(recogniser));
        const auto text = QCoro::waitFor(engine.transcribeSamples(defaultsTone(3.0)));
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, "one two three");
    }
}

TEST_F(PublicModelDefaultsTest, TheDiarizationDefaultIsFetchedAndDiarizesARecording)
{
    publish(entry(BrookOfflineProcessor::pinnedModelID));
    BrookOfflineProcessor processor(OfflineDiarizerTuning{}, runtime);
    const auto prepared = QCoro::waitFor(processor.prepare(std::nullopt));
    ASSERT_TRUE(prepared);

    namespace vbt = vocalbrook::testing;
    const vbt::TwoVoiceRecording recording = vbt::makeTwoVoiceRecording(
        models.path(),
        {{vbt::Voice::a, 1.0, "good morning everyone, thank you for joining the weekly planning meeting"},
         {vbt::Voice::b, 9.0, "thanks, I have two updates on the release schedule and the budget"}},
        16.0);
    const fs::path audio = models.path() / "meeting.wav";
    vbt::writeFloatWav(audio, recording.samples);
    const auto result = QCoro::waitFor(processor.process(audio, {}));
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->segments.empty());
    // The stand-in weights cannot tell the voices apart, but every spoken turn is found.
    for (const auto& [voice, span] : recording.speech) {
        EXPECT_TRUE(std::ranges::any_of(result->segments, [&](const auto& segment) {
            return segment.start < span.second && segment.end > span.first;
        })) << span.first;
    }
}

TEST_F(PublicModelDefaultsTest, TheRoomNeededIsTheHostsListedSize)
{
    const auto& diarizer = entry(BrookOfflineProcessor::pinnedModelID);
    std::int64_t total = 0;
    for (const auto size : publish(diarizer)) total += size;
    LocalPinnedModelRuntime::configureSpeechPackage();
    PublicModelInstaller installer(pinnedRoot(), catalogID(), DiskSpace([](const fs::path&) {
                                       return VolumeCapacities{std::nullopt, std::int64_t{1'000'000}};
                                   }));
    const auto result = QCoro::waitFor(installer.install(diarizer, {}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, PinnedModelStoreError::Kind::notEnoughSpace);
    EXPECT_EQ(result.error().expectedBytes, total);
    EXPECT_EQ(result.error().actualBytes, 1'000'000);
    EXPECT_TRUE(fileRequests().empty());
    EXPECT_FALSE(fs::exists(installer.releaseFolder(diarizer)));
}

namespace {

// Installs through the application's installer onto a folder of its own, with the free space
// the case gives (none given: the disk's own).
class InstallerRuntime final : public PinnedModelRuntime {
public:
    InstallerRuntime(fs::path root, std::string catalogID, DiskSpace space)
        : m_installer(std::move(root), std::move(catalogID), std::move(space))
    {
    }
    QCoro::Task<std::expected<PinnedInstall, PinnedModelStoreError>> install(std::string stableID,
                                                                            ProgressHandler onProgress) override
    {
        LocalPinnedModelRuntime::configureSpeechPackage();
        co_return co_await m_installer.install(*PublicModelDefaults::find(stableID), std::move(onProgress));
    }

private:
    PublicModelInstaller m_installer;
};

// The published set with one file's bytes replaced, as the host lists and serves it.
void publishChanged(const fs::path& www, const vocalbrook::PublicModelSet& set, const std::string& file,
                    const std::string& bytes)
{
    for (const vocalbrook::PublicSource& source : set.sources) {
        std::map<std::string, std::string> files;
        for (const std::string& path : source.files) {
            files[path] = path == file ? bytes : hubtest::readFile(hubtest::publicReleasesFolder() / source.repository / path);
        }
        hubtest::publishRepository(www, source.repository, source.revision, files);
    }
}

}  // namespace

// What the job, its notification and the meeting's steps say when the recognition model cannot
// be made ready, and that trying again fetches it once the cause is gone.
TEST_F(PublicModelDefaultsTest, AModelThatCannotBeMadeReadySaysWhyAndRetryFetchesIt)
{
    const auto& recogniser = entry(ParakeetEngine::pinnedModelStableID);
    const auto set = vocalbrook::publicModelSet(recogniser.releaseRepo, recogniser.variant);
    ASSERT_TRUE(set);
    const std::string joiner = "joiner.int8.onnx";
    const auto& owner = *std::ranges::find_if(set->sources, [&](const auto& source) {
        return std::ranges::find(source.files, joiner) != source.files.end();
    });
    const fs::path served = www.path() / owner.repository / "resolve" / owner.revision / joiner;

    loopbackhttp::LoopbackHttpServer answering;  // 404 for every path it has no route for
    const auto noRoom = DiskSpace([](const fs::path&) { return VolumeCapacities{std::nullopt, std::int64_t{1'000}}; });
    const struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::optional<DiskSpace> space;
        ModelFailure failure;
    } cases[] = {
        {"connection refused", [] { vocalbrook::ModelRegistry::setBaseURL("http://127.0.0.1:9"); }, std::nullopt,
         ModelFailure::serverUnreachable},
        {"HTTP 404", [&] { vocalbrook::ModelRegistry::setBaseURL(answering.origin()); }, std::nullopt,
         ModelFailure::serverError},
        {"HTTP 500",
         [&] {
             // Every path the client asked for before now answers 500.
             for (const auto& seen : answering.requests()) answering.serve(seen.path, 500, "busy");
             answering.serve("/", 500, "busy");
             vocalbrook::ModelRegistry::setBaseURL(answering.origin());
         },
         std::nullopt, ModelFailure::serverError},
        {"disk full", [] {}, noRoom, ModelFailure::diskFull},
        {"served other bytes than listed",
         [&] { std::ofstream(served, std::ios::binary | std::ios::trunc) << "not the model"; }, std::nullopt,
         ModelFailure::corruptDownload},
        {"a damaged model file", [&] { publishChanged(www.path(), *set, joiner, std::string(4096, 'x')); }, std::nullopt,
         ModelFailure::damagedFiles},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        publish(recogniser);
        c.breakIt();
        const fs::path root = models.path() / ("case-" + std::to_string(i));
        {
            ParakeetEngine engine(std::make_shared<InstallerRuntime>(root, catalogID(), c.space.value_or(DiskSpace{})));
            const auto refused = QCoro::waitFor(engine.transcribeSamples(defaultsTone(1.0)));
            ASSERT_FALSE(refused);
            EXPECT_EQ(engine.lastLoadFailure(), c.failure) << engine.lastLoadError().value_or("");
            EXPECT_EQ(refused.error().userMessage(), ModelFailureText::userMessage(c.failure));
        }
        // The cause gone, Retry downloads and loads it.
        vocalbrook::ModelRegistry::setBaseURL(nginx.origin());
        publish(recogniser);
        ParakeetEngine retried(std::make_shared<InstallerRuntime>(root, catalogID(), DiskSpace{}));
        const auto text = QCoro::waitFor(retried.transcribeSamples(defaultsTone(3.0)));
        ASSERT_TRUE(text) << text.error().userMessage();
        EXPECT_EQ(*text, "one two three");
    }
}

TEST(ModelFailureText, EachCaseReadsAsItsOwnSentenceAndComesBackFromIt)
{
    const struct {
        vocalbrook::DownloadError error;
        ModelFailure failure;
    } hubErrors[] = {
        {vocalbrook::DownloadError::transportError(vocalbrook::TransportFailure::cannotConnectToHost, "refused"),
         ModelFailure::serverUnreachable},
        {vocalbrook::DownloadError::transportError(vocalbrook::TransportFailure::timedOut, "slow"),
         ModelFailure::serverUnreachable},
        {vocalbrook::DownloadError::stalled("a", 30), ModelFailure::serverUnreachable},
        {vocalbrook::DownloadError::downloadFailed("a", 500), ModelFailure::serverError},
        {vocalbrook::DownloadError::modelNotFound("a"), ModelFailure::serverError},
        {vocalbrook::DownloadError::fileSystemError("write", "a", ENOSPC), ModelFailure::diskFull},
        {vocalbrook::DownloadError::fileSystemError("write", "a", EDQUOT), ModelFailure::diskFull},
        {vocalbrook::DownloadError::fileSystemError("write", "a", EACCES), ModelFailure::downloadFailed},
        {vocalbrook::DownloadError::invalidArtifact("a", "size"), ModelFailure::corruptDownload},
        {vocalbrook::DownloadError::invalidModelLayout(259, "a", "corrupt"), ModelFailure::damagedFiles},
    };
    for (const auto& c : hubErrors) {
        SCOPED_TRACE(c.error.userMessage());
        EXPECT_EQ(PublicModelDefaults::failureOf(c.error), c.failure);
    }
    std::set<std::string> sentences;
    for (const auto failure : {ModelFailure::serverUnreachable, ModelFailure::serverError, ModelFailure::diskFull,
                               ModelFailure::corruptDownload, ModelFailure::downloadFailed, ModelFailure::damagedFiles,
                               ModelFailure::loadFailed}) {
        const std::string sentence = ModelFailureText::userMessage(failure);
        EXPECT_TRUE(sentences.insert(sentence).second) << sentence;
        EXPECT_EQ(ModelFailureText::parse(sentence), failure);
        EXPECT_EQ(modelFailureFromRawValue(toString(failure)), failure);
    }
    EXPECT_EQ(ModelFailureText::parse("Transcription model not loaded"), std::nullopt);
}
