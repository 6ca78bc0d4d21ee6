// The Paraformer recogniser on a tiny model set (made at build time) against its numpy twin,
// integrate-and-fire and token timing on small cases, and loading from folders.

#include "TestFixtures.h"

#include "Vocalbrook/ASR/Paraformer/ParaformerManager.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

using namespace vocalbrook;
namespace fs = std::filesystem;
using vocalbrook::testing::TemporaryFolder;

namespace {

const fs::path kParaformerGraphs = fs::path(VOCALBROOK_EXTRA_ASR_GRAPHS) / "paraformer";

// A sweeping, pulsing tone: frames that differ enough for the tiny decoder to pick varied tokens.
std::vector<float> chirp(std::size_t samples, unsigned seed = 1)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.02);
    std::vector<float> audio(samples);
    double phase = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i);
        const double frequency = 200.0 + 3000.0 * (0.5 + 0.5 * std::sin(t / 16000.0 * 2.1 + seed));
        phase += 2.0 * std::numbers::pi * frequency / 16000.0;
        audio[i] = static_cast<float>(0.3 * std::sin(phase) * (0.5 + 0.5 * std::sin(t / 1600.0)) + noise(random));
    }
    return audio;
}

nlohmann::json paraformerTwin(const std::vector<float>& audio)
{
    const TemporaryFolder scratch;
    vocalbrook::testing::writeFloats(scratch / "audio.f32", audio);
    const auto result = vocalbrook::testing::runCommand({vocalbrook::testing::python3, VOCALBROOK_EXTRA_ASR_REFERENCE,
                                                         "paraformer", kParaformerGraphs.string(), (scratch / "audio.f32").string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return nlohmann::json::parse(result.output, nullptr, false);
}

ParaformerModels loadParaformer(const fs::path& folder)
{
    auto models = ParaformerModels::load(folder, ParaformerPrecision::int8);
    EXPECT_TRUE(models) << (models ? "" : describe(models.error()));
    return models ? std::move(*models) : ParaformerModels{};
}

std::vector<float> row(float value, std::size_t width = 2) { return std::vector<float>(width, value); }

}  // namespace

TEST(Paraformer, TranscribesLikeItsNumpyTwin)
{
    ParaformerManager manager(loadParaformer(kParaformerGraphs));
    std::ifstream vocabularyFile(kParaformerGraphs / "vocab.json");
    const auto pieces = nlohmann::json::parse(vocabularyFile).get<std::vector<std::string>>();
    const struct {
        const char* label;
        std::size_t samples;
        std::size_t windows;
    } cases[] = {
        {"four seconds", 64000, 1},
        {"below one frame: nothing fires", 300, 1},
        // Past 512 feature frames: a second window, not dropped.
        {"two windows", 491520 + 80000, 2},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        const std::vector<float> audio = chirp(entry.samples);
        const auto expected = paraformerTwin(audio);
        const auto& windows = expected.at("windows");
        ASSERT_EQ(windows.size(), entry.windows);
        std::string text;
        std::vector<ParaformerTimedSegment> segments;
        for (std::size_t w = 0; w < windows.size(); ++w) {
            const std::string part = windows[w].at("text");
            if (!text.empty() && !part.empty()) text += ' ';
            text += part;
            // Timing of the twin's tokens and weights, moved by the window's start.
            std::vector<std::string> tokens;
            for (const int id : windows[w].at("ids").get<std::vector<int>>()) {
                if (id > 2) tokens.push_back(pieces.at(static_cast<std::size_t>(id)));
            }
            const auto alphas = windows[w].at("alphas").get<std::vector<float>>();
            const std::size_t start = w * 491520;
            const std::span<const float> samples
                = std::span<const float>(audio).subspan(start, std::min<std::size_t>(491520, audio.size() - start));
            for (auto segment : ParaformerCif::timeTokens(tokens, alphas, samples)) {
                segment.startTime += static_cast<double>(start) / 16000.0;
                segment.endTime += static_cast<double>(start) / 16000.0;
                segments.push_back(segment);
            }
        }
        const auto result = manager.transcribe(audio);
        ASSERT_TRUE(result) << result.error().userMessage();
        EXPECT_EQ(*result, text);
        const auto timed = manager.transcribeWithTimestamps(audio);
        ASSERT_TRUE(timed) << timed.error().userMessage();
        ASSERT_EQ(timed->size(), segments.size());
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ((*timed)[i].text, segments[i].text);
            EXPECT_NEAR((*timed)[i].startTime, segments[i].startTime, 1e-6);
            EXPECT_NEAR((*timed)[i].endTime, segments[i].endTime, 1e-6);
        }
        if (entry.samples > 1000) {
            EXPECT_FALSE(result->empty());
        }
        if (entry.windows == 2) {
            ASSERT_FALSE(windows[1].at("text").get<std::string>().empty());
            EXPECT_GE(timed->back().startTime, 491520 / 16000.0);
        }
    }
    std::stop_source stop;
    stop.request_stop();
    const auto cancelled = manager.transcribeWithTimestamps(chirp(16000), stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ASRError::Kind::cancelled);
}

TEST(Paraformer, IntegrateAndFire)
{
    using ParaformerCif::integrateAndFireWithFireFrames;
    // No rows: only the tail step runs and nothing fires; the width is the encoder's.
    EXPECT_TRUE(integrateAndFireWithFireFrames({}, {}).embeds.empty());

    // 0.6, 0.6: fires at frame 1 with 0.6 × row 0 + 0.4 × row 1; the tail leaves 0.65.
    const auto twoFrames = integrateAndFireWithFireFrames({row(1.0f), row(10.0f)}, std::vector<float>{0.6f, 0.6f});
    ASSERT_EQ(twoFrames.fireFrames, (std::vector<int>{1}));
    EXPECT_NEAR(twoFrames.embeds[0][0], 0.6 + 4.0, 1e-5);

    // 0.6 in all plus the tail's 0.45 fires in the tail step, at frame index T.
    const auto tail = integrateAndFireWithFireFrames({row(1.0f), row(2.0f)}, std::vector<float>{0.3f, 0.3f});
    ASSERT_EQ(tail.fireFrames, (std::vector<int>{2}));
    EXPECT_NEAR(tail.embeds[0][1], 0.3 + 0.6, 1e-5);

    // 2.5 fires once at its own frame; the excess fires again on the next frame, one per step.
    const auto large = integrateAndFireWithFireFrames({row(1.0f), row(0.0f), row(0.0f)}, std::vector<float>{2.5f, 0.0f, 0.0f});
    ASSERT_EQ(large.fireFrames, (std::vector<int>{0, 1}));
    EXPECT_NEAR(large.embeds[0][0], 1.0, 1e-5);
    EXPECT_NEAR(large.embeds[1][0], 1.5, 1e-5);  // the carried 1.5 × row 0
    const auto larger = integrateAndFireWithFireFrames({row(1.0f), row(0.0f), row(0.0f)}, std::vector<float>{3.2f, 0.0f, 0.0f});
    EXPECT_EQ(larger.fireFrames, (std::vector<int>{0, 1, 2}));

    // Re-firing subtracts one, not the threshold.
    EXPECT_EQ(ParaformerCif::cifWoHiddenFireIndices(std::vector<float>{0.5f, 0.5f, 0.9999f, 0.0f}, 0.9999f),
              (std::vector<int>{1, 2}));
    EXPECT_EQ(ParaformerCif::percentile({}, 0.5f), 0.0f);
    EXPECT_EQ(ParaformerCif::percentile({5, 1, 3, 2}, 0.5f), 2.0f);  // index ⌊0.5 × 3⌋ = 1, no interpolation
    EXPECT_EQ(ParaformerCif::smooth({1, 2, 3, 10}, 3), (std::vector<float>{1.5f, 2.0f, 5.0f, 6.5f}));
    EXPECT_EQ(ParaformerCif::smooth({1, 2, 3}, 3), (std::vector<float>{1, 2, 3}));
    EXPECT_TRUE(ParaformerCif::energyEnvelope(std::vector<float>(160, 1.0f), 16000, 0.01).empty());
    EXPECT_EQ(ParaformerCif::energyEnvelope(std::vector<float>(400, 0.5f), 16000, 0.01), (std::vector<float>{0.5f, 0.5f}));
}

TEST(Paraformer, TokenTimesAndMergedPieces)
{
    using ParaformerCif::timeTokens;
    const std::vector<float> silence(64000, 0.0f);
    // Digital silence: no voiced run, so fallback spans from the cursor as long as the gap to the
    // next fire (at least 0.1 s), cut at the audio's end.
    const std::vector<float> alphas(50, 0.1f);
    const auto spans = timeTokens({"\xE2\x96\x81" "a", "\xE2\x96\x81" "b", "c"}, alphas, silence);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].text, "a");
    EXPECT_DOUBLE_EQ(spans[0].startTime, 0.0);
    EXPECT_NEAR(spans[1].startTime, spans[0].endTime, 1e-12);
    EXPECT_NEAR(spans[0].endTime - spans[0].startTime, spans[1].endTime - spans[1].startTime, 0.03);
    EXPECT_LE(spans[2].endTime, 4.0);
    const auto cut = timeTokens({"a", "b"}, alphas, std::vector<float>(16000, 0.0f));
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_DOUBLE_EQ(cut[1].endTime, 1.0);  // the audio's end

    // "▁wor@@", "ld@@", "s" become one segment from the first start to the third end; a last
    // "@@" with nothing after loses the mark.
    const auto merged = timeTokens({"\xE2\x96\x81wor@@", "ld@@", "s", "end@@"}, std::vector<float>(60, 0.1f), silence);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].text, "worlds");
    EXPECT_EQ(merged[1].text, "end");
    EXPECT_DOUBLE_EQ(merged[0].startTime, 0.0);
    EXPECT_NEAR(merged[1].startTime, merged[0].endTime, 1e-12);

    // A token that is only the marker gives nothing; a short recording only fallback spans;
    // tokens beyond the fires are dropped.
    EXPECT_EQ(timeTokens({"\xE2\x96\x81"}, std::vector<float>(10, 0.2f), silence).size(), 0u);
    EXPECT_EQ(timeTokens({"x"}, std::vector<float>(10, 0.2f), std::vector<float>(160, 0.5f)).size(), 1u);
    EXPECT_TRUE(timeTokens({}, alphas, silence).empty());

    // A voiced stretch draws the token onto it.
    std::vector<float> voiced(16000, 0.0f);
    for (std::size_t i = 4000; i < 8000; ++i) voiced[i] = 0.5f * static_cast<float>(std::sin(0.3 * static_cast<double>(i)));
    const auto snapped = timeTokens({"x"}, std::vector<float>(50, 0.0333f), voiced);
    ASSERT_EQ(snapped.size(), 1u);
    EXPECT_NEAR(snapped[0].startTime, 0.24, 0.02);
    EXPECT_NEAR(snapped[0].endTime, 0.50, 0.02);
}

TEST(Paraformer, TextBucketsAndVocabulary)
{
    const std::map<int, std::string> vocabulary{{1, "<s>"}, {2, "</s>"}, {3, "\xE2\x96\x81" "a"}, {4, "\xE2\x96\x81" "b"},
                                                {5, "wor@@"}, {6, "ld"}, {7, "\t"}};
    const struct {
        std::vector<int> ids;
        const char* text;
    } cases[] = {{{0, 1, 2, 2}, ""}, {{3, 4}, "a b"}, {{5, 6}, "wor@@ld"}, {{9, 3, 7}, "a"}, {{}, ""}};
    for (const auto& entry : cases) EXPECT_EQ(ParaformerManager::textOf(entry.ids, vocabulary), entry.text);

    for (const auto& [frames, bucket] : std::vector<std::pair<int, int>>{
             {0, 128}, {128, 128}, {129, 256}, {512, 512}, {513, 1024}, {1800, 1800}, {5000, 1800}})
        EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
    EXPECT_EQ(paraformerPrecisionFromRawValue("int8"), ParaformerPrecision::int8);
    EXPECT_EQ(paraformerPrecisionFromRawValue("int4"), std::nullopt);
}

TEST(Paraformer, LoadingFromFolders)
{
    const TemporaryFolder folder;
    const fs::path set = folder / "paraformer-large-zh";
    const auto fresh = [&] {
        fs::remove_all(set);
        fs::copy(kParaformerGraphs, set, fs::copy_options::recursive);
    };
    fresh();
    EXPECT_TRUE(ParaformerModels::modelsExist(set, ParaformerPrecision::int8));
    EXPECT_FALSE(ParaformerModels::modelsExist(set, ParaformerPrecision::fp16));  // only the int8 files
    std::ofstream(set / "ParaformerDecoder_int8.mlmodelc" / "model.onnx.partial") << "half";
    EXPECT_FALSE(ParaformerModels::modelsExist(set, ParaformerPrecision::int8));

    fresh();
    fs::rename(set / "ParaformerEncoder_int8.mlmodelc", set / "ParaformerEncoder_int8.mlpackage");
    const auto compiled = ParaformerModels::load(set, ParaformerPrecision::int8);
    ASSERT_TRUE(compiled) << describe(compiled.error());
    EXPECT_EQ(compiled->preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(compiled->decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(ParaformerManager(*compiled).transcribe(chirp(32000)), ParaformerManager(loadParaformer(kParaformerGraphs)).transcribe(chirp(32000)));

    const struct {
        const char* label;
        std::function<void()> damage;
        std::string message;
    } cases[] = {
        {"no alpha predictor", [&] { fs::remove_all(set / "ParaformerCifAlphas.mlmodelc"); },
         "ASR processing failed: Paraformer model not found: ParaformerCifAlphas"},
        {"a number for a vocabulary", [&] { std::ofstream(set / "vocab.json") << "7"; },
         "ASR processing failed: Failed to parse vocab.json (expected array or dict)"},
        {"no front-end normalisation", [&] { fs::remove(set / "ParaformerPreprocessor.mlmodelc" / "am.mvn"); },
         "The compiled model is incomplete: am.mvn is missing."},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        fresh();
        entry.damage();
        const auto failed = ParaformerModels::load(set, ParaformerPrecision::int8);
        ASSERT_FALSE(failed);
        EXPECT_EQ(describe(failed.error()), entry.message);
    }
    fresh();
    std::ofstream(set / "vocab.json") << R"({"0": "<blank>", "x": "skipped"})";
    const auto oneEntry = ParaformerModels::load(set, ParaformerPrecision::int8);
    ASSERT_TRUE(oneEntry);
    EXPECT_EQ(oneEntry->vocabulary, (std::map<int, std::string>{{0, "<blank>"}}));
}
