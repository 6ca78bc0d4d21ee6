#include "Support/NginxHubFixture.h"
#include "Support/PublicReleases.h"

#include "TestFixtures.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/Download/ModelAssembly.h"
#include "Vocalbrook/Shared/Download/HFClient.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/Download/PublicModelSets.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

using namespace vocalbrook;
namespace fs = std::filesystem;
using hubtest::readFile;
using hubtest::writeFile;

namespace {

struct SetCase {
    const char* label;
    Repo repo;
    std::optional<std::string> variant;
};

class PublicModelSetTest : public hubtest::NginxHubTest {
protected:
    std::vector<std::int64_t> publish(const PublicModelSet& set) { return hubtest::publishPublicSet(www.path(), set); }

    std::expected<ModelHub::LoadedModels, DownloadError> load(Repo repo, const std::optional<std::string>& variant,
                                                              const std::vector<std::string>& names)
    {
        ModelLoadOptions options{.variant = variant, .config = hubtest::fastConfig()};
        return ModelHub::loadModels(repo, names, models.path(), MLComputeUnits::cpuOnly, options);
    }

    static std::vector<std::string> compiledNames(const PublicModelSet& set)
    {
        std::vector<std::string> names;
        for (const std::string& name : ModelAssembly::outputNames(set)) {
            if (name.ends_with(".mlmodelc")) names.push_back(name);
        }
        return names;
    }

    fs::path repositoryFolder(Repo repo) const { return models / std::string(repo::folderName(repo)); }
};

}  // namespace

TEST_F(PublicModelSetTest, EverySetDownloadsIntoLoadableFolders)
{
    const SetCase cases[] = {
        {"Parakeet v2", Repo::parakeetV2, std::nullopt},
        {"Parakeet v3", Repo::parakeetV3, "int8"},
        {"offline diarizer", Repo::diarizer, "offline"},
    };
    for (const SetCase& entry : cases) {
        SCOPED_TRACE(entry.label);
        const auto set = publicModelSet(entry.repo, entry.variant);
        ASSERT_TRUE(set);
        publish(*set);
        const auto loaded = load(entry.repo, entry.variant, compiledNames(*set));
        ASSERT_TRUE(loaded) << loaded.error().userMessage();
        EXPECT_EQ(loaded->size(), compiledNames(*set).size());
        const fs::path folder = repositoryFolder(entry.repo);
        for (const std::string& name : ModelAssembly::outputNames(*set)) EXPECT_TRUE(fs::exists(folder / name)) << name;
        // Nothing half-built is left behind, and the digests of every download are on record.
        EXPECT_FALSE(fs::exists(folder / ".assembly-staging"));
        const auto digests = nlohmann::json::parse(
            readFile(folder / ModelAssembly::sourcesFolderName / ModelAssembly::digestsFileName));
        for (const PublicSource& source : set->sources) {
            for (const std::string& path : source.files) {
                EXPECT_EQ(digests.value(ModelAssembly::sourceKey(source, path), ""),
                          *ModelAssembly::sha256(ModelAssembly::sourceFile(folder, source, path)));
            }
        }
    }
}

TEST_F(PublicModelSetTest, VocabulariesComeFromTheTokenLists)
{
    const struct {
        Repo repo;
        std::optional<std::string> variant;
        std::size_t size;
    } cases[] = {{Repo::parakeetV2, std::nullopt, 1024}, {Repo::parakeetV3, "int8", 8192}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(toString(entry.repo));
        const auto set = publicModelSet(entry.repo, entry.variant);
        publish(*set);
        ASSERT_TRUE(load(entry.repo, entry.variant, {std::string(ModelNames::ASR::preprocessorFile)}));
        const auto vocabulary
            = nlohmann::json::parse(readFile(repositoryFolder(entry.repo) / ModelNames::ASR::vocabularyFile));
        // Every token before the blank, and not the blank itself.
        EXPECT_EQ(vocabulary.size(), entry.size);
        EXPECT_EQ(vocabulary.value("1", ""), "\u2581one");
        EXPECT_EQ(vocabulary.value("0", ""), "<unk>");
        EXPECT_FALSE(vocabulary.contains(std::to_string(entry.size)));
    }
}

TEST_F(PublicModelSetTest, ChangedOrCutDownloadsAreFetchedAgain)
{
    const auto set = publicModelSet(Repo::parakeetV2);
    publish(*set);
    const std::vector<std::string> names = compiledNames(*set);
    ASSERT_TRUE(load(Repo::parakeetV2, std::nullopt, names));
    const fs::path folder = repositoryFolder(Repo::parakeetV2);
    const fs::path joiner = ModelAssembly::sourceFile(folder, set->sources[0], "joiner.int8.onnx");
    const std::string published = readFile(joiner);

    const struct {
        const char* label;
        std::function<std::string(std::string)> damage;
    } cases[] = {
        {"a flipped byte", [](std::string bytes) { bytes[bytes.size() / 2] ^= 0x20; return bytes; }},
        {"a cut file", [](std::string bytes) { return bytes.substr(0, bytes.size() / 2); }},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        // Written in place: the assembled joint links this very file, so the damage reaches it too.
        writeFile(joiner, entry.damage(published));
        EXPECT_FALSE(ModelAssembly::verifyDigests(folder, *set));
        const std::size_t before = fileRequests("joiner.int8.onnx").size();
        const auto loaded = load(Repo::parakeetV2, std::nullopt, names);
        ASSERT_TRUE(loaded) << loaded.error().userMessage();
        EXPECT_EQ(readFile(joiner), published);
        EXPECT_GT(fileRequests("joiner.int8.onnx").size(), before);
        EXPECT_TRUE(ModelAssembly::verifyDigests(folder, *set));
    }
}

TEST_F(PublicModelSetTest, ALoadHashesOnlyFilesThatChangedSinceTheirLastCheck)
{
    const auto set = publicModelSet(Repo::parakeetV2);
    publish(*set);
    const std::vector<std::string> names = compiledNames(*set);
    ASSERT_TRUE(load(Repo::parakeetV2, std::nullopt, names));
    const fs::path folder = repositoryFolder(Repo::parakeetV2);
    std::vector<fs::path> sources;
    for (const PublicSource& source : set->sources) {
        for (const std::string& path : source.files) sources.push_back(ModelAssembly::sourceFile(folder, source, path));
    }
    const fs::path joiner = ModelAssembly::sourceFile(folder, set->sources[0], "joiner.int8.onnx");
    const std::string published = readFile(joiner);

    // As a recogniser loads: one hub load per model. Returns the files hashed on the way.
    const auto hashesOfALoad = [&] {
        const std::uint64_t before = ModelAssembly::hashedFileCount();
        for (const std::string& name : names) {
            const auto loaded = load(Repo::parakeetV2, std::nullopt, {name});
            EXPECT_TRUE(loaded) << name << ": " << (loaded ? "" : loaded.error().userMessage());
        }
        return ModelAssembly::hashedFileCount() - before;
    };
    // Files written a moment ago may share their time with a write still to come, so they are
    // hashed until older than their record; an hour back they are.
    const auto settle = [&] {
        for (const fs::path& file : sources) fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
        EXPECT_EQ(hashesOfALoad(), sources.size());  // each once, for all the models of the load
        EXPECT_EQ(hashesOfALoad(), 0u);
    };
    settle();

    const auto damaged = [&] {
        std::string bytes = published;
        bytes[bytes.size() / 2] ^= 0x20;
        return bytes;
    };
    const struct {
        const char* label;
        std::function<void()> change;
        std::uint64_t hashed;  // by the next load; 0: fetched again, then hashed any number of times
    } cases[] = {
        {"its time touched, same bytes",
         [&] { fs::last_write_time(joiner, fs::last_write_time(joiner) + std::chrono::seconds(1)); }, 1},
        {"same-size bytes written in place", [&] { writeFile(joiner, damaged()); }, 0},
        {"same size and time, another file",
         [&] {
             const auto time = fs::last_write_time(joiner);
             const fs::path replacement = joiner.string() + ".new";
             writeFile(replacement, damaged());
             fs::rename(replacement, joiner);
             fs::last_write_time(joiner, time);
         },
         0},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        entry.change();
        const std::size_t requests = fileRequests("joiner.int8.onnx").size();
        const std::uint64_t hashed = hashesOfALoad();
        EXPECT_EQ(readFile(joiner), published);
        if (entry.hashed > 0) {
            EXPECT_EQ(hashed, entry.hashed);
            EXPECT_EQ(fileRequests("joiner.int8.onnx").size(), requests);
        } else {
            EXPECT_GT(fileRequests("joiner.int8.onnx").size(), requests);
        }
        settle();
    }
}

TEST_F(PublicModelSetTest, HalfAssembledFoldersAreRebuiltBeforeTheyLoad)
{
    const auto set = publicModelSet(Repo::parakeetV2);
    publish(*set);
    const std::vector<std::string> names = compiledNames(*set);
    ASSERT_TRUE(load(Repo::parakeetV2, std::nullopt, names));
    const fs::path folder = repositoryFolder(Repo::parakeetV2);
    const fs::path description = folder / ModelNames::ASR::preprocessorFile / "coremldata.bin";
    const std::string good = readFile(description);

    // As a crash mid-assembly leaves it: no record of the inputs, a folder written halfway.
    fs::remove(folder / ModelAssembly::stampFileName);
    writeFile(description, good.substr(0, good.size() / 3));
    const std::size_t requests = fileRequests().size();
    ASSERT_TRUE(load(Repo::parakeetV2, std::nullopt, names));
    EXPECT_EQ(readFile(description), good);
    EXPECT_EQ(fileRequests().size(), requests);  // rebuilt from the downloads, nothing fetched
}

TEST_F(PublicModelSetTest, ANewDigestReassembles)
{
    const auto set = publicModelSet(Repo::parakeetV2);
    publish(*set);
    ASSERT_TRUE(load(Repo::parakeetV2, std::nullopt, compiledNames(*set)));
    const fs::path folder = repositoryFolder(Repo::parakeetV2);
    const fs::path tokens = ModelAssembly::sourceFile(folder, set->sources[0], "tokens.txt");
    auto digests = ModelAssembly::verifyDigests(folder, *set);
    ASSERT_TRUE(digests);
    EXPECT_TRUE(ModelAssembly::isAssembled(folder, *set, *digests));

    // A new release of the token list, recorded as a fresh download records it.
    std::string text = readFile(tokens);
    text.replace(text.find("\u2581one 1"), std::string("\u2581one 1").size(), "\u2581uno 1");
    writeFile(tokens, text);
    const fs::path digestsFile = folder / ModelAssembly::sourcesFolderName / ModelAssembly::digestsFileName;
    auto recorded = nlohmann::json::parse(readFile(digestsFile));
    recorded[ModelAssembly::sourceKey(set->sources[0], "tokens.txt")] = *ModelAssembly::sha256(tokens);
    writeFile(digestsFile, recorded.dump());

    digests = ModelAssembly::verifyDigests(folder, *set);
    ASSERT_TRUE(digests);
    EXPECT_FALSE(ModelAssembly::isAssembled(folder, *set, *digests));
    ASSERT_TRUE(load(Repo::parakeetV2, std::nullopt, {std::string(ModelNames::ASR::decoderFile)}));
    const auto vocabulary = nlohmann::json::parse(readFile(folder / ModelNames::ASR::vocabularyFile));
    EXPECT_EQ(vocabulary.value("1", ""), "\u2581uno");
    EXPECT_TRUE(ModelAssembly::isAssembled(folder, *set, *digests));
}

TEST(PublicModelSets, OnlyTheSetsWithAPublicCounterpartAreReplaced)
{
    EXPECT_TRUE(publicModelSet(Repo::parakeetV2));
    EXPECT_TRUE(publicModelSet(Repo::parakeetV3));
    EXPECT_TRUE(publicModelSet(Repo::parakeetV3, "int8"));
    EXPECT_FALSE(publicModelSet(Repo::parakeetV3, "int4"));
    EXPECT_TRUE(publicModelSet(Repo::diarizer, "offline"));
    EXPECT_FALSE(publicModelSet(Repo::diarizer));
    EXPECT_FALSE(publicModelSet(Repo::vad));
    EXPECT_FALSE(publicModelSet(Repo::parakeetUltra));  // its own repository when the package is used alone
}

TEST_F(PublicModelSetTest, AnInstallAskedForByNameRunsWhileTheHubStaysOffline)
{
    // The v3 export into the folder of a repository laid out like it, as the application installs
    // its default recogniser.
    const auto set = publicModelSet(Repo::parakeetV3);
    const std::vector<std::int64_t> sizes = publish(*set);

    HFClient::setOfflineMode(true);
    // The hub's own downloads stay refused.
    const auto refused = ModelHub::download(Repo::parakeetV2, models.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, DownloadError::Kind::networkDisabled);
    EXPECT_TRUE(fileRequests().empty());

    const auto plan = ModelHub::planPublicSet(Repo::parakeetUltra, *set);
    ASSERT_TRUE(plan) << plan.error().userMessage();
    ASSERT_EQ(plan->files.size(), sizes.size());
    std::int64_t total = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(plan->files[i].file.size, sizes[i]) << plan->files[i].file.path;  // as the host lists it
        total += sizes[i];
    }
    EXPECT_EQ(plan->totalBytes(), total);

    std::vector<double> progress;
    RepoDownloadOptions options{.config = hubtest::fastConfig(),
                                .progressHandler = [&progress](const DownloadProgress& p) {
                                    progress.push_back(p.fractionCompleted);
                                }};
    const auto installed = ModelHub::installPublicSet(*plan, models.path(), options);
    ASSERT_TRUE(installed) << installed.error().userMessage();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_NE(std::find(progress.begin(), progress.end(), double(sizes[0]) / double(total)), progress.end());
    EXPECT_TRUE(ModelHub::offlineMode());

    // Loaded offline from what the install left: the recogniser's folders, built from the record.
    const fs::path folder = repositoryFolder(Repo::parakeetUltra);
    const auto digests = ModelAssembly::verifyDigests(folder, *set);
    ASSERT_TRUE(digests);
    EXPECT_TRUE(ModelAssembly::isAssembled(folder, *set, *digests));
    const auto loaded = load(Repo::parakeetUltra, std::nullopt, compiledNames(*set));
    ASSERT_TRUE(loaded) << loaded.error().userMessage();
}

TEST_F(PublicModelSetTest, ASecondLoadFailureIsDiagnosedAgainstThePublicListings)
{
    const auto set = publicModelSet(Repo::parakeetV2);
    const std::vector<std::int64_t> sizes = publish(*set);
    const CompiledModelLoader broken = [](const fs::path& folder, const MLModelConfiguration&)
        -> std::expected<std::shared_ptr<MLModel>, DownloadError> {
        return std::unexpected(DownloadError::modelLoadFailed(folder.filename().string(), "unsupported operator"));
    };
    const ModelLoadOptions options{.config = hubtest::fastConfig()};
    ASSERT_FALSE(ModelHub::loadModels(Repo::parakeetV2, compiledNames(*set), models.path(), MLComputeUnits::cpuOnly,
                                      options, broken));
    EXPECT_TRUE(logs.contains("Load still failing but all 4 required parakeet-tdt-0.6b-v2 files match their published "
                              "HuggingFace sizes"));

    logs.clear();
    const fs::path encoder = ModelAssembly::sourceFile(repositoryFolder(Repo::parakeetV2), set->sources[0], "encoder.int8.onnx");
    writeFile(encoder, "cut");
    ModelHub::logLoadFailureSizeDiagnosis(Repo::parakeetV2, models.path(), {});
    EXPECT_TRUE(logs.contains("Load still failing and 1 parakeet-tdt-0.6b-v2 file(s) are smaller than their published "
                              "HuggingFace size — the cache is truncated; clear it (ModelHub.clearCache) and "
                              "re-download: sources/parakeet/encoder.int8.onnx (3/" + std::to_string(sizes[0]) + " bytes)"));
}
