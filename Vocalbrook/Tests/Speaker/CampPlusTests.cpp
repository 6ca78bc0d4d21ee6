// The CAM++ speaker embedder end to end: the hub downloads a stand-in of the public export from
// nginx, assembles the filter bank and the network, and the embedder's vectors match a twin made
// of torchaudio's kaldi.fbank and numpy.

#include "Support/NginxHubFixture.h"

#include "Vocalbrook/Shared/Download/PublicModelSets.h"
#include "Vocalbrook/Speaker/CampPlusEmbedder.h"

#include <TestFixtures.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <numbers>
#include <numeric>

using namespace vocalbrook;
namespace vbt = vocalbrook::testing;
namespace fs = std::filesystem;

namespace {

class CampPlus : public hubtest::NginxHubTest {
protected:
    void SetUp() override
    {
        NginxHubTest::SetUp();
        const auto made = vbt::runCommand({vbt::python3, VOCALBROOK_CAMPPLUS_RELEASE_SCRIPT, release.path().string()});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        set = *publicModelSet(Repo::campPlus);
        std::map<std::string, std::string> files;
        for (const std::string& path : set.sources.at(0).files) files[path] = hubtest::readFile(release / path);
        hubtest::publishRepository(www.path(), set.sources.at(0).repository, set.sources.at(0).revision, files);
    }

    // A second of two tones whose balance changes half-way, in [-1, 1].
    static std::vector<float> voice(double low, double high)
    {
        std::vector<float> samples(16000);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double t = static_cast<double>(i) / 16000.0;
            samples[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * low * t)
                                            + (i > 8000 ? 0.2 : 0.05) * std::sin(2 * std::numbers::pi * high * t));
        }
        return samples;
    }

    std::vector<double> twin(const std::vector<float>& samples)
    {
        const fs::path audio = release / "audio.f32";
        std::ofstream(audio, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
        const auto result = vbt::runCommand({vbt::python3, VOCALBROOK_CAMPPLUS_RELEASE_SCRIPT, "--embed", "-", audio.string()});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return nlohmann::json::parse(result.output).get<std::vector<double>>();
    }

    fs::path folder() const { return models / "campplus"; }

    hubtest::TestFolder release;
    PublicModelSet set;
};

TEST_F(CampPlus, EmbeddingsFollowTheTwinAndHaveUnitLength)
{
    const auto embedder = CampPlusEmbedder::load({}, models.path());
    ASSERT_TRUE(embedder) << embedder.error().userMessage();
    EXPECT_TRUE(CampPlusModels::modelsExist(folder()));

    const std::vector<float> a = voice(220, 1700);
    const auto embedding = (*embedder)->embed(a);
    ASSERT_TRUE(embedding) << embedding.error().userMessage();
    ASSERT_EQ(embedding->size(), static_cast<std::size_t>(CampPlusEmbedder::embeddingDim));
    const auto expected = twin(a);
    ASSERT_EQ(expected.size(), embedding->size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR((*embedding)[i], expected[i], 2e-4) << i;
    EXPECT_NEAR(CampPlusEmbedder::cosine(*embedding, *embedding), 1.0F, 1e-5F);

    const auto other = (*embedder)->embed(voice(470, 3100));
    ASSERT_TRUE(other);
    EXPECT_LT(CampPlusEmbedder::cosine(*embedding, *other), 0.99F);

    // The same through a file, converted to 16 kHz mono first.
    const fs::path wav = release / "a.wav";
    ASSERT_EQ(vbt::runCommand({"sox", "-q", "-n", "-r", "16000", "-c", "1", "-b", "16", wav.string(), "synth", "1",
                               "sine", "300", "vol", "0.3"}).exitCode, 0);
    EXPECT_TRUE((*embedder)->embed(wav));
    const auto missing = (*embedder)->embed(release / "missing.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ASRError::Kind::audioFailed);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ((*embedder)->embed(a, stop.get_token()).error(), ASRError::cancelled());
}

TEST_F(CampPlus, APresentSetIsReusedATamperedOneFetchedAgain)
{
    ASSERT_TRUE(CampPlusModels::download(false, {}, models.path()));
    const std::size_t first = fileRequests().size();
    ASSERT_EQ(first, 1U);

    std::vector<double> progress;
    const auto again = CampPlusModels::download(false, [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); },
                                                models.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, folder());
    EXPECT_EQ(fileRequests().size(), first);
    EXPECT_TRUE(progress.empty());
    EXPECT_FALSE(logs.matching("CAM++ models already present at: " + folder().string()).empty());

    // A downloaded file changed on disk no longer counts as present.
    const fs::path source = folder() / "sources" / "campplus" / set.sources.at(0).files.at(0);
    ASSERT_TRUE(fs::exists(source));
    std::ofstream(source, std::ios::binary | std::ios::app) << "tampered";
    EXPECT_FALSE(CampPlusModels::modelsExist(folder()));
    ASSERT_TRUE(CampPlusModels::download(false, {}, models.path()));
    EXPECT_EQ(fileRequests().size(), first + 1);
    EXPECT_TRUE(CampPlusModels::modelsExist(folder()));
    EXPECT_TRUE(CampPlusModels::load(folder()));

    // Only one compiled folder there: downloaded again.
    fs::remove_all(folder() / "CamPlusPlus.mlmodelc");
    ASSERT_TRUE(CampPlusModels::download(false, {}, models.path()));
    EXPECT_EQ(fileRequests().size(), first + 2);

    // force: removed and fetched, although complete.
    ASSERT_TRUE(CampPlusModels::download(true, {}, models.path()));
    EXPECT_EQ(fileRequests().size(), first + 3);
}

TEST_F(CampPlus, ModelsAreFoundCompiledOrAsPackagesAndNeverHalfLoaded)
{
    ASSERT_TRUE(CampPlusModels::download(false, {}, models.path()));
    const fs::path local = release / "local";
    fs::create_directories(local);
    fs::copy(folder() / "CamPlusPreprocessor.mlmodelc", local / "CamPlusPreprocessor.mlmodelc", fs::copy_options::recursive);

    const auto missing = CampPlusModels::load(local);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ASRError::processingFailed("CAM++ model not found: CamPlusPlus"));
    EXPECT_EQ(missing.error().userMessage(), "ASR processing failed: CAM++ model not found: CamPlusPlus");

    // The network as a package: compiled on the spot, nothing left beside it.
    fs::copy(folder() / "CamPlusPlus.mlmodelc", local / "CamPlusPlus.mlpackage", fs::copy_options::recursive);
    const auto fromPackage = CampPlusModels::load(local);
    ASSERT_TRUE(fromPackage) << fromPackage.error().userMessage();
    EXPECT_EQ(std::distance(fs::directory_iterator(local), fs::directory_iterator()), 2);

    // A network that answers zeros gives zeros, not a division by zero.
    fs::copy_file(release / "zero.onnx", local / "CamPlusPlus.mlpackage" / "model.onnx", fs::copy_options::overwrite_existing);
    const auto zero = CampPlusModels::load(local);
    ASSERT_TRUE(zero);
    const auto embedding = CampPlusEmbedder(*zero).embed(voice(220, 1700));
    ASSERT_TRUE(embedding);
    EXPECT_EQ(*embedding, std::vector<float>(192, 0.0F));
}

TEST(CampPlusCosine, SumsOverTheShorterList)
{
    struct Case {
        std::vector<float> a, b;
        float expected;
    };
    const std::vector<Case> cases{
        {{}, {1, 2}, 0.0F},
        {{1, 2, 3}, {4, 5}, 14.0F},
        {{0.6F, 0.8F}, {0.6F, 0.8F}, 1.0F},
        {{1, 0}, {0, 1}, 0.0F},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(CampPlusEmbedder::cosine(c.a, c.b), c.expected);
}

}  // namespace
