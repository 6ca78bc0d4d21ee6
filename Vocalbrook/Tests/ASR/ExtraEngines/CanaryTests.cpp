// The Canary recogniser on a tiny model set (made at build time) against its numpy twin, its
// seam joining and text, and its loading from folders.

#include "TestFixtures.h"

#include "Vocalbrook/ASR/Canary/CanaryManager.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>

using namespace vocalbrook;
namespace fs = std::filesystem;
using vocalbrook::testing::TemporaryFolder;

namespace {

const fs::path kCanaryGraphs = fs::path(VOCALBROOK_EXTRA_ASR_GRAPHS) / "canary";
const std::vector<std::int32_t> kPrompt(CanaryConfig::promptEnTranscribePnc.begin(), CanaryConfig::promptEnTranscribePnc.end());

std::vector<float> sweep(std::size_t samples)
{
    std::vector<float> audio(samples);
    double phase = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i);
        phase += 2.0 * std::numbers::pi * (300.0 + 2500.0 * (0.5 + 0.5 * std::sin(t / 16000.0 * 0.7))) / 16000.0;
        audio[i] = static_cast<float>(0.3 * std::sin(phase) * (0.6 + 0.4 * std::sin(t / 2400.0)));
    }
    return audio;
}

std::vector<std::vector<std::int32_t>> canaryTwin(const std::vector<float>& audio)
{
    const TemporaryFolder scratch;
    vocalbrook::testing::writeFloats(scratch / "audio.f32", audio);
    std::string prompt;
    for (const auto id : kPrompt) prompt += (prompt.empty() ? "" : ",") + std::to_string(id);
    const auto result = vocalbrook::testing::runCommand({vocalbrook::testing::python3, VOCALBROOK_EXTRA_ASR_REFERENCE, "canary",
                                                         kCanaryGraphs.string(), (scratch / "audio.f32").string(), prompt, "24"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return nlohmann::json::parse(result.output, nullptr, false).at("windows").get<std::vector<std::vector<std::int32_t>>>();
}

CanaryModels loadCanary(const fs::path& folder, CanaryPrecision precision = CanaryPrecision::int8)
{
    auto models = CanaryModels::load(folder, precision);
    EXPECT_TRUE(models) << (models ? "" : describe(models.error()));
    return models ? std::move(*models) : CanaryModels{};
}

}  // namespace

TEST(Canary, TranscribesLikeItsNumpyTwin)
{
    CanaryManager manager(loadCanary(kCanaryGraphs), kPrompt);
    const struct {
        std::size_t samples;
        std::vector<std::size_t> starts;
    } cases[] = {
        {64000, {0}},
        {240000, {0}},
        {240001, {0, 192000}},
        {432001, {0, 192000, 384000}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.samples);
        EXPECT_EQ(CanaryManager::windowStarts(entry.samples), entry.starts);
        const std::vector<float> audio = sweep(entry.samples);
        const auto windows = canaryTwin(audio);
        ASSERT_EQ(windows.size(), entry.starts.size());
        std::vector<std::int32_t> joined;
        for (const auto& window : windows) {
            // The decoder's capacity (24 positions) from its description: at most 14 tokens after the prompt.
            EXPECT_LE(window.size(), 14u);
            joined = CanaryManager::mergeTokenStreams(joined, window, 32, 4);
        }
        const auto text = manager.transcribe(audio);
        ASSERT_TRUE(text) << text.error().userMessage();
        EXPECT_EQ(*text, CanaryManager::detokenize(joined, *loadCanary(kCanaryGraphs).tokenizer));
        EXPECT_FALSE(text->empty());
    }
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(manager.transcribe(sweep(1000), stop.get_token()).error().kind, ASRError::Kind::cancelled);
}

TEST(Canary, JoiningWindowsAtTheirLongestCommonRun)
{
    using Ids = std::vector<std::int32_t>;
    const struct {
        const char* label;
        Ids prefix;
        Ids suffix;
        Ids joined;
    } cases[] = {
        {"a run of five is kept once", {1, 2, 10, 11, 12, 13, 14}, {10, 11, 12, 13, 14, 3, 4, 5},
         {1, 2, 10, 11, 12, 13, 14, 3, 4, 5}},
        {"a run of three is not enough", {1, 2, 10, 11, 12}, {10, 11, 12, 4}, {1, 2, 10, 11, 12, 10, 11, 12, 4}},
        // 20…23 ends first in the tail, so the cut follows its copy in the head.
        {"of equal runs the one ending first in the tail", {20, 21, 22, 23, 9, 30, 31, 32, 33}, {30, 31, 32, 33, 7, 20, 21, 22, 23, 8},
         {20, 21, 22, 23, 9, 30, 31, 32, 33, 8}},
        // Both runs end at the same tail position (4, 4, 4, 4 against a head with two copies): the one ending first in the head.
        {"of runs ending together the one ending first in the head", {4, 4, 4, 4}, {4, 4, 4, 4, 6, 4, 4, 4, 4, 7}, {4, 4, 4, 4, 6, 4, 4, 4, 4, 7}},
        {"an empty prefix", {}, {5, 6}, {5, 6}},
        {"an empty suffix", {5, 6}, {}, {5, 6}},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(CanaryManager::mergeTokenStreams(entry.prefix, entry.suffix, 32, 4), entry.joined) << entry.label;

    // Only the last 32 of the prefix and the first 32 of the suffix are searched.
    Ids longPrefix = {7, 7, 7, 7, 7};
    longPrefix.insert(longPrefix.end(), 40, 1);
    EXPECT_EQ(CanaryManager::mergeTokenStreams(longPrefix, {7, 7, 7, 7, 7, 9}, 32, 4).size(), longPrefix.size() + 6);
}

TEST(Canary, ArgmaxAndText)
{
    const auto logits = [](std::vector<float> values) {
        auto array = *MLMultiArray::make({1, static_cast<std::int64_t>(values.size())}, MLMultiArrayDataType::float32);
        for (std::size_t i = 0; i < values.size(); ++i) array->setValue(static_cast<std::int64_t>(i), values[i]);
        return array;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(CanaryManager::argmax(*logits({1, 5, 2, 5})), 1);  // the first of equal maxima
    EXPECT_EQ(CanaryManager::argmax(*logits({nan, -1, nan})), 1);
    EXPECT_EQ(CanaryManager::argmax(*logits({nan, nan})), 0);
    auto half = *MLMultiArray::make({3}, MLMultiArrayDataType::float16);
    half->setValue(0, -2.0);
    half->setValue(1, 0.5);
    half->setValue(2, 0.25);
    EXPECT_EQ(CanaryManager::argmax(*half), 1);

    const auto tokenizer = Tokenizer::parse(R"({"1": "<|en|>", "2": "<|pnc|>", "5": "\u2581the", "6": "\u2581cat", "7": "s", "8": "\t"})");
    ASSERT_TRUE(tokenizer);
    EXPECT_EQ(CanaryManager::detokenize({1, 2, 5, 6, 7, 99}, *tokenizer), "the cats");
    EXPECT_EQ(CanaryManager::detokenize({5, 1, 6}, *tokenizer), "the cat");
    EXPECT_EQ(CanaryManager::detokenize({1, 2, 8}, *tokenizer), "");
    EXPECT_EQ(CanaryManager::detokenize({}, *tokenizer), "");
}

TEST(Canary, LoadingFromFolders)
{
    const TemporaryFolder folder;
    const fs::path set = folder / "canary-1b-v2";
    const auto fresh = [&] {
        fs::remove_all(set);
        fs::copy(kCanaryGraphs, set, fs::copy_options::recursive);
    };
    fresh();
    EXPECT_TRUE(CanaryModels::modelsExist(set, CanaryPrecision::int8));
    EXPECT_TRUE(CanaryModels::modelsExist(set, CanaryPrecision::fp16));
    EXPECT_FALSE(CanaryModels::modelsExist(set, CanaryPrecision::int4));
    const auto int8 = loadCanary(set, CanaryPrecision::int8);
    EXPECT_EQ(int8.encoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(int8.projection->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    const auto fp16 = loadCanary(set, CanaryPrecision::fp16);
    EXPECT_EQ(fp16.decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(fp16.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);

    // An interrupted download is not a present set: it is fetched again, not loaded.
    std::ofstream(set / "DecoderInt8.mlmodelc" / "model.onnx.partial") << "half";
    EXPECT_FALSE(CanaryModels::modelsExist(set, CanaryPrecision::int8));

    // A projection only as a package loads, but the set counts as incomplete.
    fresh();
    fs::rename(set / "Projection.mlmodelc", set / "Projection.mlpackage");
    EXPECT_TRUE(CanaryModels::load(set, CanaryPrecision::int8));
    EXPECT_FALSE(CanaryModels::modelsExist(set, CanaryPrecision::int8));

    fresh();
    fs::remove_all(set / "Decoder.mlmodelc");
    const auto noDecoder = CanaryModels::load(set, CanaryPrecision::fp16);
    ASSERT_FALSE(noDecoder);
    EXPECT_EQ(describe(noDecoder.error()), "ASR processing failed: Canary model not found: Decoder");

    fresh();
    std::ofstream(set / "vocab.json") << "[1, 2]";
    const auto badVocabulary = CanaryModels::load(set, CanaryPrecision::int8);
    ASSERT_FALSE(badVocabulary);
    EXPECT_TRUE(std::holds_alternative<TokenizerError>(badVocabulary.error()));
}
