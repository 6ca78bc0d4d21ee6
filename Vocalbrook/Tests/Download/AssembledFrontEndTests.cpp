// The built-in front ends of the assembled sets against independent implementations: the
// recogniser's log-mel against numpy, the speaker filter bank against torchaudio's
// Kaldi-compatible fbank, PLDA against numpy and scipy on the same archives.

#include "Support/TestFolder.h"

#include "TestFixtures.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/Download/ModelAssembly.h"
#include "Vocalbrook/Shared/MLFeatureProvider.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/Shared/PldaModel.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace vocalbrook;
namespace fs = std::filesystem;
using vocalbrook::testing::readFloats;
using vocalbrook::testing::writeFloats;

namespace {

const std::string kReference = std::string(VOCALBROOK_SHARED_TEST_DIR) + "/front_end_reference.py";

// A set assembled straight from the stand-in releases, as the hub leaves it after a download.
class AssembledSet {
public:
    AssembledSet(Repo repo, std::optional<std::string> variant) : m_set(*publicModelSet(repo, variant))
    {
        const auto made = vocalbrook::testing::runCommand(
            {vocalbrook::testing::python3, std::string(VOCALBROOK_DOWNLOAD_TEST_DIR) + "/make_public_releases.py", m_releases.path().string()});
        EXPECT_EQ(made.exitCode, 0) << made.output;
        for (const PublicSource& source : m_set.sources) {
            for (const std::string& path : source.files) {
                const fs::path target = ModelAssembly::sourceFile(m_folder.path(), source, path);
                fs::create_directories(target.parent_path());
                fs::copy_file(m_releases / source.repository / path, target);
            }
        }
        EXPECT_TRUE(ModelAssembly::recordDigests(m_folder.path(), m_set));
        const auto assembled = ModelAssembly::ensureAssembled(m_folder.path(), m_set);
        EXPECT_TRUE(assembled) << (assembled ? "" : assembled.error().userMessage());
    }

    std::shared_ptr<MLModel> model(std::string_view name) const
    {
        auto loaded = MLModel::load(m_folder / name);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().userMessage());
        return loaded ? *loaded : nullptr;
    }
    const fs::path& folder() const { return m_folder.path(); }

private:
    PublicModelSet m_set;
    hubtest::TestFolder m_releases;
    hubtest::TestFolder m_folder;
};

MLMultiArray::Pointer floats(std::vector<std::int64_t> shape, const std::vector<float>& values)
{
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    EXPECT_TRUE(array);
    for (std::size_t i = 0; i < values.size(); ++i) (*array)->setValue(static_cast<std::int64_t>(i), values[i]);
    return *array;
}

MLMultiArray::Pointer run(const MLModel& model, std::vector<std::pair<std::string, MLMultiArray::Pointer>> inputs,
                          std::string_view output)
{
    std::map<std::string, MLFeatureValue, std::less<>> features;
    for (auto& [name, array] : inputs) features.emplace(name, MLFeatureValue::fromMultiArray(array));
    const auto result = model.prediction(MLDictionaryFeatureProvider(std::move(features)));
    EXPECT_TRUE(result) << (result ? "" : result.error().userMessage());
    if (!result) return nullptr;
    const auto value = (*result)->featureValue(output);
    return value ? value->multiArrayValue() : nullptr;
}

std::vector<float> valuesOf(const MLMultiArray& array)
{
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(array[static_cast<std::int64_t>(i)]);
    return values;
}

// Speech-like test audio: two tones that glide, over low noise.
std::vector<float> testAudio(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> audio(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        audio[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * (220 + 80 * t) * t)
                                      + 0.1 * std::sin(2 * std::numbers::pi * 1830 * t))
            + noise(random);
    }
    return audio;
}

double largestDifference(const std::vector<float>& actual, const std::vector<float>& expected);

// The difference, also kept in the test's XML report.
double recordedDifference(const std::vector<float>& actual, const std::vector<float>& expected)
{
    const double difference = largestDifference(actual, expected);
    ::testing::Test::RecordProperty("largestDifference", std::to_string(difference));
    return difference;
}

double largestDifference(const std::vector<float>& actual, const std::vector<float>& expected)
{
    EXPECT_EQ(actual.size(), expected.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
        worst = std::max(worst, std::abs(static_cast<double>(actual[i]) - expected[i]));
    return worst;
}

std::vector<float> reference(const std::vector<std::string>& arguments, const fs::path& output)
{
    std::vector<std::string> command{vocalbrook::testing::python3, kReference};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto done = vocalbrook::testing::runCommand(command);
    EXPECT_EQ(done.exitCode, 0) << done.output;
    return readFloats(output);
}

}  // namespace

TEST(AssembledFrontEnds, RecogniserLogMelMatchesNumpyWithPerBandNormalisation)
{
    const AssembledSet set(Repo::parakeetV2, std::nullopt);
    const auto preprocessor = set.model(ModelNames::ASR::preprocessorFile);
    ASSERT_TRUE(preprocessor);
    // 1.3 s of audio in a 2 s buffer: only the valid samples count, and the statistics are theirs.
    const std::vector<float> audio = testAudio(20800, 3);
    std::vector<float> buffer = audio;
    buffer.resize(32000, 0.5f);
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    (*length)->setValue(0, 20800);
    const auto mel = run(*preprocessor, {{"audio_signal", floats({1, 32000}, buffer)}, {"audio_length", *length}}, "mel");
    ASSERT_TRUE(mel);
    ASSERT_EQ(mel->shape().at(1), 128);

    const fs::path input = set.folder() / "audio.f32";
    writeFloats(input, audio);
    const std::vector<float> expected = reference({"logmel", input.string(), (set.folder() / "mel.f32").string()},
                                                  set.folder() / "mel.f32");
    // Unit-variance features; float32 spectra differ from numpy's float64 in the fifth digit.
    EXPECT_LT(recordedDifference(valuesOf(*mel), expected), 2e-3);
}

TEST(AssembledFrontEnds, SpeakerFilterBankMatchesTorchaudioKaldiFbank)
{
    const AssembledSet set(Repo::diarizer, "offline");
    const auto fbank = set.model(ModelNames::OfflineDiarizer::fbankFile);
    ASSERT_TRUE(fbank);
    // One ten-second window of the diarizer.
    const std::vector<float> audio = testAudio(160000, 5);
    const auto features = run(*fbank, {{"audio", floats({1, 1, 160000}, audio)}}, "fbank_features");
    ASSERT_TRUE(features);
    EXPECT_EQ(features->shape(), (std::vector<std::int64_t>{1, 998, 80}));  // snip edges: 1 + (160000 − 400) / 160

    const fs::path input = set.folder() / "audio.f32";
    writeFloats(input, audio);
    const std::vector<float> expected = reference({"fbank", input.string(), (set.folder() / "fbank.f32").string()},
                                                  set.folder() / "fbank.f32");
    // Log energies after mean subtraction; torchaudio works in float32.
    EXPECT_LT(recordedDifference(valuesOf(*features), expected), 2e-3);
}

TEST(AssembledFrontEnds, PldaMatchesNumpyOnTheArchives)
{
    const AssembledSet set(Repo::diarizer, "offline");
    const auto plda = set.model(ModelNames::OfflineDiarizer::pldaRhoFile);
    ASSERT_TRUE(plda);
    std::mt19937 random(9);
    std::normal_distribution<float> value(0.0f, 1.0f);
    std::vector<float> embeddings(5 * 256);
    for (float& entry : embeddings) entry = value(random);
    const auto rho = run(*plda, {{"embeddings", floats({5, 256}, embeddings)}}, "rho");
    ASSERT_TRUE(rho);
    EXPECT_EQ(rho->shape(), (std::vector<std::int64_t>{5, 128}));

    const fs::path input = set.folder() / "embeddings.f32";
    writeFloats(input, embeddings);
    const fs::path pldaFolder = set.folder() / ModelNames::OfflineDiarizer::pldaRhoFile;
    const std::vector<float> expected = reference(
        {"plda", pldaFolder.string(), input.string(), (set.folder() / "rho.f32").string(), (set.folder() / "psi.f32").string()},
        set.folder() / "rho.f32");
    EXPECT_LT(recordedDifference(valuesOf(*rho), expected), 1e-3);
    EXPECT_GT(largestDifference(valuesOf(*rho), std::vector<float>(expected.size(), 0.0f)), 0.1);  // not all zero

    // psi, largest first, reaches the clustering through the parameters file the diarizer reads.
    const std::vector<float> psi = readFloats(set.folder() / "psi.f32");
    const auto model = PldaModel::load(pldaFolder / PldaModel::pldaFileName, pldaFolder / PldaModel::transformFileName);
    ASSERT_TRUE(model);
    ASSERT_EQ(model->psi().size(), 128u);
    for (std::size_t i = 0; i < psi.size(); ++i) EXPECT_NEAR(model->psi()[i], psi[i], 1e-4 * psi[i]) << i;
    const auto document = nlohmann::json::parse(hubtest::readFile(set.folder() / ModelNames::OfflineDiarizer::pldaParameters));
    EXPECT_EQ(document["tensors"]["psi"]["shape"], nlohmann::json::array({128}));
}

TEST(AssembledFrontEnds, EmbeddingPoolsOnlyTheFramesTheWeightsSelect)
{
    const AssembledSet set(Repo::diarizer, "offline");
    const auto embedding = set.model(ModelNames::OfflineDiarizer::embeddingFile);
    ASSERT_TRUE(embedding);
    constexpr std::int64_t frames = 100;
    std::vector<float> features(frames * 80);
    for (std::size_t i = 0; i < features.size(); ++i) features[i] = static_cast<float>((i * 37) % 101) / 50.0f - 1.0f;
    const auto embed = [&](const std::vector<float>& feats, const std::vector<float>& weights) {
        const auto rows = static_cast<std::int64_t>(feats.size() / 80);
        const auto out = run(*embedding,
                             {{"fbank_features", floats({1, rows, 80}, feats)},
                              {"weights", floats({1, 589}, weights)}},
                             "embedding");
        return out ? valuesOf(*out) : std::vector<float>{};
    };
    const std::vector<float> firstHalfFeatures(features.begin(), features.begin() + 50 * 80);
    const std::vector<float> allOn(589, 1.0f);

    std::vector<float> firstHalf(589, 0.0f);  // frame t's centre (t + ½)/100 of the window
    std::fill(firstHalf.begin(), firstHalf.begin() + 295, 1.0f);
    std::vector<float> firstHalfFractional(589, 0.4f);  // below one half: rounded away
    std::fill(firstHalfFractional.begin(), firstHalfFractional.begin() + 295, 0.6f);
    const struct {
        const char* label;
        std::vector<float> weights;
        const std::vector<float>* sameAsFeaturesOf;
    } cases[] = {
        {"every frame", allOn, &features},
        {"the first half", firstHalf, &firstHalfFeatures},
        {"fractional weights rounded", firstHalfFractional, &firstHalfFeatures},
        {"no frame selected: all of them", std::vector<float>(589, 0.0f), &features},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        const std::vector<float> actual = embed(features, entry.weights);
        ASSERT_EQ(actual.size(), 256u);
        EXPECT_LT(largestDifference(actual, embed(*entry.sameAsFeaturesOf, allOn)), 1e-5);
    }
    EXPECT_GT(largestDifference(embed(features, allOn), embed(firstHalfFeatures, allOn)), 1e-3);
}
