#include <Vocalbrook/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h>
#include <Vocalbrook/Diarizer/Offline/Extraction/WeightInterpolation.h>

#include "../Support/DiarizerStandIns.h"
#include "../Support/OfflineStandIns.h"

#include <OnnxTestModels.h>
#include <TestFixtures.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace vocalbrook;
namespace vbt = vocalbrook::testing;

namespace {

// "embedding" [1,256]: the sum of the weights, the sum of every filter-bank value, then zeros, so a
// test sees how many weight frames were set and that the features reached the model.
constexpr const char* kWeightSumGraph = R"(
sums (float[1,589,136] fbank_features, float[1,589] weights) => (float[1,256] embedding)
<int64[4] padding = {0, 0, 0, 254}>
{
    weightSum = ReduceSum <keepdims = 1> (weights)
    flatFeatures = Flatten (fbank_features)
    featureSum = ReduceSum <keepdims = 1> (flatFeatures)
    both = Concat <axis = 1> (weightSum, featureSum)
    embedding = Pad (both, padding)
}
)";
constexpr const char* kWeightSumDescription = R"({"inputs": [
    {"name": "fbank_features", "shape": [1, 589, 136]}, {"name": "weights", "shape": [1, 589]}],
  "outputs": [{"name": "embedding"}]})";

double cosineDistance(const std::vector<float>& a, const std::vector<float>& b)
{
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    return 1.0 - dot / std::sqrt(na * nb);
}

class OfflineExtraction : public ::testing::Test {
protected:
    std::shared_ptr<MLModel> model(std::string_view name, const std::string& graph, const std::string& description)
    {
        auto loaded = MLModel::load(vbt::writeCompiledModel(folder.path(), name, graph, description));
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().userMessage());
        return loaded ? *loaded : nullptr;
    }
    OfflineEmbeddingExtractor extractor(std::shared_ptr<MLModel> embedding, OfflineDiarizerConfig config = {})
    {
        if (!fbank) fbank = model("FBank.mlmodelc", vbt::fbankGraph(), vbt::fbankDescription());
        if (!plda) plda = model("PldaRho.mlmodelc", vbt::pldaRhoGraph(), vbt::pldaRhoDescription());
        auto made = OfflineEmbeddingExtractor::make(fbank, std::move(embedding), PLDATransform(plda, {}), config);
        EXPECT_TRUE(made);
        return std::move(*made);
    }
    vbt::TemporaryFolder folder;
    std::shared_ptr<MLModel> fbank;
    std::shared_ptr<MLModel> plda;
};

}  // namespace

TEST(WeightInterpolation, LinearWithHalfSampleCentres)
{
    using WeightInterpolation::InterpolationCoefficients;
    struct Case {
        std::vector<float> input;
        std::int64_t outputLength;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {{1, 5}, 4, {1, 2, 4, 5}},
        {{1, 2, 7}, 1, {2}},
        {{1, 2, 4, 8}, 1, {3}},
        {{3, 1, 2}, 3, {3, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputLength);
        const InterpolationCoefficients coefficients(static_cast<std::int64_t>(c.input.size()), c.outputLength);
        const auto output = coefficients.interpolate(c.input);
        ASSERT_EQ(output.size(), c.expected.size());
        for (std::size_t i = 0; i < output.size(); ++i) EXPECT_FLOAT_EQ(output[i], c.expected[i]);
    }
    EXPECT_TRUE(InterpolationCoefficients(4, 2).interpolate({}).empty());
}

TEST_F(OfflineExtraction, ConstructionReadsShapesAndRefusesMissingFeatures)
{
    OfflineDiarizerConfig config;
    config.setEmbeddingBatchSize(0);
    const auto sums = model("Sums.mlmodelc", kWeightSumGraph, kWeightSumDescription);
    const auto made = extractor(sums, config);
    EXPECT_EQ(made.fbankInputShape(), (std::vector<std::int64_t>{1, 1, 160000}));
    EXPECT_EQ(made.weightInputShape(), (std::vector<std::int64_t>{1, 589}));
    EXPECT_EQ(made.weightFrameCount(), 589);
    EXPECT_EQ(made.modelBatchLimit(), 1);

    MLFeatureDescription flexible{"audio", MLMultiArrayDataType::float32, {1, 200000, -1}, {}, false};
    EXPECT_EQ(OfflineEmbeddingExtractor::resolveElementCount(&flexible, 160000), 200000);
    flexible.shape = {};
    flexible.sizeRanges = {{1, 32}, {0, -1}};
    EXPECT_EQ(OfflineEmbeddingExtractor::resolveElementCount(&flexible, 589), 589);
    EXPECT_EQ(OfflineEmbeddingExtractor::sanitizedShape(flexible, {1, 589}), (std::vector<std::int64_t>{1, 589}));

    vbt::ScopedLogCapture logs;
    const auto noWeights = OfflineEmbeddingExtractor::make(
        fbank, model("NoWeights.mlmodelc", vbt::pldaRhoGraph(), vbt::pldaRhoDescription()), PLDATransform(plda, {}), {});
    ASSERT_FALSE(noWeights);
    EXPECT_EQ(noWeights.error().userMessage(), "Processing failed: Embedding model missing `fbank_features` multiarray input");
}

TEST_F(OfflineExtraction, SpansAndMasks)
{
    const auto made = extractor(model("Sums.mlmodelc", kWeightSumGraph, kWeightSumDescription));
    const ArrayAudioSampleSource audio(std::vector<float>(20 * 16000, 0.01f));
    // 2.5 s of a 10 s window: 0.25 × 589 = 147.25 frames weighted.
    EXPECT_FLOAT_EQ(made.embedSpan(audio, 1.0, 3.5)->front(), 147.0f);
    EXPECT_FLOAT_EQ(made.embedSpan(audio, 0.0, 15.0)->front(), 589.0f);
    EXPECT_FLOAT_EQ(made.embedSpan(audio, -1.0, 0.5)->front(), 29.0f);  // 0.5 s from 0: 29.45 → 29
    EXPECT_EQ(userMessage(made.embedSpan(audio, 3.0, 3.0).error()), "Processing failed: embedSpan: empty span [3.0s, 3.0s)");
    EXPECT_FALSE(made.embedSpan(audio, 25.0, 26.0));

    // Speaker 0 on 100 of 589 frames, 30 of them overlapping speaker 1: 70 < 0.2 × 589 = 117.8.
    SegmentationOutput segmentation;
    segmentation.numChunks = 2;
    segmentation.numFrames = 589;
    segmentation.numSpeakers = 3;
    segmentation.frameDuration = 10.0 / 589;
    segmentation.chunkOffsets = {0.0, 2.0};
    std::vector<std::vector<float>> overlapped(589, std::vector<float>(3, 0.0f));
    for (int f = 0; f < 100; ++f) overlapped[static_cast<std::size_t>(f)][0] = 1.0f;
    for (int f = 70; f < 100; ++f) overlapped[static_cast<std::size_t>(f)][1] = 1.0f;
    // The second window: speaker 2 on frames 200–499.
    std::vector<std::vector<float>> clear(589, std::vector<float>(3, 0.0f));
    for (int f = 200; f < 500; ++f) clear[static_cast<std::size_t>(f)][2] = 1.0f;
    segmentation.speakerWeights = {overlapped, clear};
    vbt::ScopedLogCapture logs;
    const auto embeddings = made.extractEmbeddings(audio, segmentation);
    ASSERT_TRUE(embeddings) << userMessage(embeddings.error());
    ASSERT_EQ(embeddings->size(), 1u);
    const auto& only = embeddings->front();
    EXPECT_EQ(only.chunkIndex, 1);
    EXPECT_EQ(only.speakerIndex, 2);
    EXPECT_EQ(only.startFrame, 200);
    EXPECT_EQ(only.endFrame, 499);
    EXPECT_NEAR(only.startTime, 2.0 + 200 * 10.0 / 589, 1e-9);
    EXPECT_NEAR(only.endTime, 2.0 + 500 * 10.0 / 589, 1e-9);
    EXPECT_EQ(only.frameWeights.size(), 589u);
    EXPECT_FLOAT_EQ(only.embedding256.front(), 300.0f);
    EXPECT_TRUE(logs.sink().contains("OfflineEmbedding", "Embedding masks generated: 1 (meanActiveFrames=300.00, fallbackMasks=0, emptyMasks=5)"));

    const auto none = made.extractEmbeddings(audio, SegmentationOutput{});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(logs.sink().contains("OfflineEmbedding", "Embedding extractor produced no valid speaker masks"));
}

TEST_F(OfflineExtraction, VoicesPointApartAndOneVoiceStaysClose)
{
    const auto made = extractor(model("Embedding.mlmodelc", vbt::offlineEmbeddingGraph(), vbt::offlineEmbeddingDescription()));
    const auto low1 = vbt::speak(folder.path(), vbt::Voice::a, "the meeting starts at nine tomorrow morning");
    const auto low2 = vbt::speak(folder.path(), vbt::Voice::a, "please send the numbers before lunch");
    const auto high = vbt::speak(folder.path(), vbt::Voice::b, "the meeting starts at nine tomorrow morning");
    const auto embed = [&](const std::vector<float>& samples) {
        const ArrayAudioSampleSource source(samples);
        auto embedding = made.embedSpan(source, 0.0, static_cast<double>(samples.size()) / 16000);
        EXPECT_TRUE(embedding);
        return embedding ? *embedding : std::vector<float>{};
    };
    const auto a1 = embed(low1), a2 = embed(low2), b = embed(high);
    ASSERT_EQ(a1.size(), 256u);
    EXPECT_LT(cosineDistance(a1, a2), 0.15);
    EXPECT_GT(cosineDistance(a1, b), 0.5);
}
