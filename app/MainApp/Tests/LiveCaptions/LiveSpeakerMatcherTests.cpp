// The live speaker matcher over tiny stand-ins of the offline diarization package (segmentation,
// FBank and embedding graphs) installed by a stand-in of the pinned-model runtime, and saved
// voices held in memory.
#include "LiveCaptions/LiveSpeakerMatcher.h"
#include "LiveCaptionsTestSupport.h"
#include "LiveSpeakerMatcherSupport.h"
#include "Naming/Voices/SpeakerMatcher.h"

#include "OnnxTestModels.h"

#include <Vocalbrook/Shared/MLModel.h>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <QTemporaryDir>

#include <cmath>
#include <numbers>

namespace fs = std::filesystem;
namespace vbt = vocalbrook::testing;
using namespace livecaptionstest;

namespace {

// The mean of the audio window folded into rows of 80 samples, repeated to 256 values: a tone
// whose period divides 80 gives its own shape, so two such tones are far apart.
constexpr const char* fbankGraph = R"(fbank (float[1,1,160000] audio) => (float[1,2000,80] fbank_features) {
    shape = Constant <value = int64[3] {1, 2000, 80}> ()
    fbank_features = Reshape (audio, shape)
}
)";
constexpr const char* fbankDescription = R"({
  "inputs": [{"name": "audio", "type": "multiArray", "dataType": "float32", "shape": [1, 1, 160000]}],
  "outputs": [{"name": "fbank_features", "type": "multiArray", "dataType": "float32", "shape": [1, 2000, 80]}]
})";
constexpr const char* embeddingGraph = R"(embedding (float[1,2000,80] fbank_features, float[1,589] weights) => (float[1,256] embedding) {
    mean = ReduceMean <axes = [1], keepdims = 0> (fbank_features)
    repeats = Constant <value = int64[2] {1, 4}> ()
    tiled = Tile (mean, repeats)
    starts = Constant <value = int64[1] {0}> ()
    ends = Constant <value = int64[1] {256}> ()
    axes = Constant <value = int64[1] {1}> ()
    embedding = Slice (tiled, starts, ends, axes)
}
)";
constexpr const char* embeddingDescription = R"({
  "inputs": [{"name": "fbank_features", "type": "multiArray", "dataType": "float32", "shape": [1, 2000, 80]},
             {"name": "weights", "type": "multiArray", "dataType": "float32", "shape": [1, 589]}],
  "outputs": [{"name": "embedding", "type": "multiArray", "dataType": "float32", "shape": [1, 256]}]
})";

std::string segmentationGraph(const std::string& output, const std::string& shape)
{
    const std::string rank = std::to_string(std::count(shape.begin(), shape.end(), ',') + 1);
    return "segmentation (float[1,1,160000] audio) => (float[" + shape + "] " + output + ") {\n"
           "    dims = Constant <value = int64[" + rank + "] {" + shape + "}> ()\n"
           "    " + output + " = ConstantOfShape (dims)\n}\n";
}
std::string segmentationDescription(const std::string& output, const std::string& shape)
{
    return R"({"inputs": [{"name": "audio", "type": "multiArray", "dataType": "float32", "shape": [1, 1, 160000]}],
  "outputs": [{"name": ")" + output + R"(", "type": "multiArray", "dataType": "float32", "shape": [)" + shape + "]}]}";
}

// One second of a tone whose period is `period` samples.
std::vector<float> tone(int period)
{
    std::vector<float> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.5f * float(std::sin(2.0 * std::numbers::pi * double(i) / double(period)));
    }
    return samples;
}

// What the tiny graphs make of `audio`.
std::vector<float> expectedEmbedding(const std::vector<float>& audio)
{
    std::vector<double> columns(80, 0.0);
    for (std::size_t i = 0; i < 160000; ++i) columns[i % 80] += audio[i % audio.size()];
    std::vector<float> result;
    for (std::size_t i = 0; i < 256; ++i) result.push_back(float(columns[i % 80] / 2000.0));
    return result;
}

class LiveSpeakerMatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path package = fs::path(m_folder.path().toStdString()) / "pkg";
        vbt::writeCompiledModel(package, "Segmentation.mlmodelc", segmentationGraph("segments", "1, 589, 7"),
                                segmentationDescription("segments", "1, 589, 7"));
        vbt::writeCompiledModel(package, "FBank.mlmodelc", fbankGraph, fbankDescription);
        vbt::writeCompiledModel(package, "Embedding.mlmodelc", embeddingGraph, embeddingDescription);
        runtime->folder = m_folder.path().toStdString();
        runtime->artifacts = {"pkg/Segmentation.mlmodelc/model.onnx", "pkg/FBank.mlmodelc/model.onnx",
                              "pkg/Embedding.mlmodelc/model.onnx"};
    }
    std::shared_ptr<LiveSpeakerMatcher> make()
    {
        auto matcher = std::make_shared<SpeakerMatcher>(voices, 0.4F, 0.1F, VoicePseudonymizer::random());
        return LiveSpeakerMatcher::make(matcher, runtime, [this] { return cached; },
                                        [this](std::int64_t count) { written.push_back(count); });
    }
    void saveVoice(const std::string& name, const std::vector<float>& audio)
    {
        StoredSpeaker speaker;
        speaker.name = name;
        speaker.embeddings = {expectedEmbedding(audio)};
        speaker.centroid = expectedEmbedding(audio);
        speaker.centroidSampleCount = 1;
        voices->speakers.push_back(speaker);
    }
    fs::path package() const { return fs::path(m_folder.path().toStdString()) / "pkg"; }

    QTemporaryDir m_folder;
    std::shared_ptr<MemoryVoices> voices = std::make_shared<MemoryVoices>();
    std::shared_ptr<PackageRuntime> runtime = std::make_shared<PackageRuntime>();
    std::optional<std::int64_t> cached;
    std::vector<std::int64_t> written;
};

}  // namespace

TEST(LiveSpeakerMatcherPaths, ACompiledModelIsFoundByAPieceOfAnArtifactsPath)
{
    PinnedInstall install;
    install.folder = "/models/diar";
    const struct {
        std::vector<std::string> artifacts;
        std::optional<std::string> expected;
    } cases[] = {
        {{"pkg/Segmentation.mlmodelc/weights/weight.bin"}, "/models/diar/pkg/Segmentation.mlmodelc"},
        {{"pkg//Segmentation.mlmodelc/coremldata.bin"}, "/models/diar/pkg/Segmentation.mlmodelc"},
        {{"/Segmentation.mlmodelc/model.onnx"}, "/models/diar/Segmentation.mlmodelc"},
        {{"README.md", "a/b/Segmentation.mlmodelc"}, "/models/diar/a/b/Segmentation.mlmodelc"},
        {{"pkg/Segmentation.mlmodelc.bak/x"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        install.model.artifacts.clear();
        for (const auto& path : c.artifacts) install.model.artifacts.push_back(artifact(path));
        const auto found = LiveSpeakerMatcher::compiledModelURL("Segmentation.mlmodelc", install);
        if (c.expected) {
            ASSERT_TRUE(found.has_value()) << c.artifacts.size();
            EXPECT_EQ(*found, fs::path(*c.expected));
        } else {
            ASSERT_FALSE(found.has_value());
            EXPECT_EQ(found.error(),
                      PinnedModelStoreError::invalidInstallation("Segmentation.mlmodelc is not listed in the pinned model manifest"));
        }
    }
}

TEST_F(LiveSpeakerMatcherTest, TheMaskLengthComesFromSegmentsOrLogProbs)
{
    const struct {
        const char* output;
        const char* shape;
        std::int64_t frames;
    } cases[] = {{"segments", "1, 589, 7", 589}, {"log_probs", "293, 7", 293}};
    for (const auto& c : cases) {
        const auto folder = vbt::writeCompiledModel(package(), std::string(c.output) + ".mlmodelc",
                                                    segmentationGraph(c.output, c.shape), segmentationDescription(c.output, c.shape));
        auto model = vocalbrook::MLModel::load(folder);
        ASSERT_TRUE(model.has_value()) << c.output;
        EXPECT_EQ(LiveSpeakerMatcher::maskFrameCount(**model), c.frames) << c.output;
    }
}

TEST_F(LiveSpeakerMatcherTest, NamesASavedVoiceAndNobodyElse)
{
    auto matcher = make();
    EXPECT_EQ(QCoro::waitFor(matcher->match(tone(80))), std::nullopt);  // no saved voices
    EXPECT_EQ(written, (std::vector<std::int64_t>{589}));

    saveVoice("Ada", tone(80));
    EXPECT_EQ(QCoro::waitFor(matcher->match(tone(80))), std::optional<std::string>("Ada"));
    EXPECT_EQ(QCoro::waitFor(matcher->match(tone(40))), std::nullopt);
    EXPECT_EQ(runtime->installs, 1);
    EXPECT_EQ(matcher->loadsStarted(), 1);
}

TEST_F(LiveSpeakerMatcherTest, ACachedLengthSkipsSegmentationAndZeroOrLessIsDerivedAgain)
{
    for (const std::int64_t stale : {0, -1}) {
        cached = stale;
        written.clear();
        auto matcher = make();
        ASSERT_TRUE(QCoro::waitFor(matcher->prepare()).has_value()) << stale;
        EXPECT_EQ(written, (std::vector<std::int64_t>{589})) << stale;
    }
    // With a length cached, a segmentation model that no longer loads is not needed.
    fs::remove_all(package() / "Segmentation.mlmodelc");
    fs::create_directories(package() / "Segmentation.mlmodelc");
    cached = 589;
    written.clear();
    saveVoice("Ada", tone(80));
    auto matcher = make();
    EXPECT_EQ(QCoro::waitFor(matcher->match(tone(80))), std::optional<std::string>("Ada"));
    EXPECT_TRUE(written.empty());
    cached.reset();
    EXPECT_FALSE(QCoro::waitFor(make()->prepare()).has_value());
}

TEST_F(LiveSpeakerMatcherTest, AMissingModelFailsTheLoadAndEveryUtteranceRetries)
{
    runtime->artifacts = {"pkg/Segmentation.mlmodelc/model.onnx", "pkg/FBank.mlmodelc/model.onnx"};
    auto matcher = make();
    const auto prepared = QCoro::waitFor(matcher->prepare());
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().install,
              PinnedModelStoreError::invalidInstallation("Embedding.mlmodelc is not listed in the pinned model manifest"));
    EXPECT_EQ(QCoro::waitFor(matcher->match(tone(80))), std::nullopt);
    EXPECT_EQ(runtime->installs, 2);
    EXPECT_FALSE(matcher->isLoaded());
}

TEST_F(LiveSpeakerMatcherTest, AMatchJoiningARunningLoadUsesItsModels)
{
    saveVoice("Ada", tone(80));
    auto matcher = make();
    auto first = matcher->match(tone(80));
    auto second = matcher->match(tone(80));
    EXPECT_EQ(QCoro::waitFor(std::move(second)), std::optional<std::string>("Ada"));
    EXPECT_EQ(QCoro::waitFor(std::move(first)), std::optional<std::string>("Ada"));
    EXPECT_EQ(runtime->installs, 1);
}

TEST(DisabledLiveSpeakerMatcher, NamesNobodyAndLoadsNothing)
{
    DisabledLiveSpeakerMatcher matcher;
    EXPECT_TRUE(QCoro::waitFor(matcher.prepare()).has_value());
    EXPECT_EQ(QCoro::waitFor(matcher.match(std::vector<float>(16000, 0.3f))), std::nullopt);
}
