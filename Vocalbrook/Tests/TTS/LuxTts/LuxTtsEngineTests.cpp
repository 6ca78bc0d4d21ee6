#include <Vocalbrook/TTS/LuxTts/LuxTtsConstants.h>
#include <Vocalbrook/TTS/LuxTts/LuxTtsError.h>
#include <Vocalbrook/TTS/LuxTts/Pipeline/LuxTtsMelExtractor.h>
#include <Vocalbrook/TTS/LuxTts/Pipeline/LuxTtsSolver.h>
#include <Vocalbrook/TTS/LuxTts/Pipeline/LuxTtsSynthesizer.h>
#include <Vocalbrook/TTS/LuxTts/Pipeline/LuxTtsTokenizer.h>

#include "LuxTtsFixtures.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
using Kind = LuxTtsError::Kind;

TEST(LuxTtsError, EveryDescription)
{
    const std::vector<std::pair<LuxTtsError, std::string>> cases{
        {LuxTtsError::downloadFailed("offline"), "LuxTTS model download failed: offline"},
        {LuxTtsError::modelFileNotFound("gpu/TextEncoder.mlmodelc"), "LuxTTS model file not found: gpu/TextEncoder.mlmodelc"},
        {LuxTtsError::corruptedModel("vocoder/Vocoder282.mlmodelc", "bad graph"),
         "LuxTTS model vocoder/Vocoder282.mlmodelc failed to load: bad graph"},
        {LuxTtsError::tokenizerFailed("text produced no tokens"), "LuxTTS tokenizer failure: text produced no tokens"},
        {LuxTtsError::invalidPromptAudio("no samples"), "LuxTTS prompt audio invalid: no samples"},
        {LuxTtsError::inputTooLong("x"), "LuxTTS input exceeds the fixed CoreML shape bucket: x"},
        {LuxTtsError::degenerateDuration(3, 4),
         "LuxTTS duration estimate is degenerate: features length 3 < token count 4 yields < 1 frame per token, which "
         "would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
        {LuxTtsError::inferenceFailed("FmDecoder step 2", "no v output"), "LuxTTS inference failed at FmDecoder step 2: no v output"},
        {LuxTtsError::notInitialized(), "LuxTTS is not initialized. Call initialize() first."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text) << error.kind;
}

TEST(LuxTtsMel, FrameCountsAndShortInput)
{
    LuxTtsMelExtractor extractor;
    for (const auto& [samples, frames] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 0}, {127, 0}, {128, 1}, {384, 2}, {120'000, 469}}) {
        EXPECT_EQ(LuxTtsMelExtractor::frameCount(static_cast<std::int64_t>(samples)), static_cast<std::int64_t>(frames));
        const auto mel = extractor.extract(std::vector<float>(samples, 0.25F));
        ASSERT_EQ(mel.size(), frames) << samples;
        for (const auto& frame : mel) {
            ASSERT_EQ(frame.size(), 100U);
            // A constant signal leaves most filters empty: the floor keeps every value finite.
            for (const float value : frame) ASSERT_TRUE(std::isfinite(value) && value >= std::log(1e-7F) - 1e-5F);
        }
    }
}

TEST(LuxTtsMel, TablesMatchTheirDefinitions)
{
    const auto window = LuxTtsMelExtractor::periodicHannWindow(1024);
    EXPECT_EQ(window[0], 0.0F);
    EXPECT_NEAR(window[512], 1.0F, 1e-7F);
    EXPECT_NEAR(window[256], 0.5F, 1e-6F);
    const auto bank = LuxTtsMelExtractor::htkMelFilterbank(1024, 100, 24000);
    ASSERT_EQ(bank.size(), 100U * 513U);
    for (int m = 0; m < 100; ++m) EXPECT_EQ(bank[static_cast<std::size_t>(m) * 513], 0.0F) << "bin 0 weighs nothing";
    // Filter 0 rises from 0 Hz, filter 99 falls to 12000 Hz: its last bin is back to 0.
    EXPECT_GT(bank[1], 0.0F);
    EXPECT_NEAR(bank[99 * 513 + 512], 0.0F, 1e-6F);
    EXPECT_GT(bank[99 * 513 + 511], 0.0F);
    for (const float weight : bank) ASSERT_TRUE(weight >= 0.0F && weight <= 1.0F);
}

TEST(LuxTtsMel, MatchesNumpyOnATone)
{
    // Noise under the tone: no channel lives only on the window's leakage, where the last bit of
    // a cosine decides the digits.
    const auto samples = testing::promptTone(6000, 0.2F);
    const auto mel = LuxTtsMelExtractor().extract(samples);
    const auto reference = testing::twinMel(samples);
    ASSERT_EQ(mel.size(), 23U);
    ASSERT_EQ(reference.size(), mel.size() * 100);
    for (std::size_t f = 0; f < mel.size(); ++f) {
        for (std::size_t c = 0; c < 100; ++c) ASSERT_NEAR(mel[f][c], reference[f * 100 + c], 1e-4F) << f << "," << c;
    }
}

TEST(LuxTtsSolver, DurationGridAndMap)
{
    EXPECT_EQ(LuxTtsSolver::featuresLength(100, 20, 10, 1.0), 150);
    EXPECT_EQ(LuxTtsSolver::featuresLength(100, 20, 10, 2.0), 125);
    EXPECT_EQ(LuxTtsSolver::featuresLength(100, 20, 10, static_cast<double>(0.09F)), 656);
    EXPECT_EQ(LuxTtsSolver::featuresLength(100, 1, 255, 1e-30), std::nullopt) << "past 64 bits";

    const auto grid = LuxTtsSolver::timeSteps(4, 0.5);
    const std::vector<double> expected{0.0, 1.0 / 7.0, 1.0 / 3.0, 3.0 / 5.0, 1.0};
    ASSERT_EQ(grid.size(), expected.size());
    for (std::size_t i = 0; i < grid.size(); ++i) EXPECT_NEAR(grid[i], expected[i], 1e-15);

    EXPECT_EQ(LuxTtsSolver::tokensIndex(3, 10).value(), (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3}));
    EXPECT_EQ(LuxTtsSolver::tokensIndex(2, 2).value(), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(LuxTtsSolver::tokensIndex(4, 3).error(), LuxTtsError::degenerateDuration(3, 4));

    const std::vector<double> x{1.0, -2.0};
    const std::vector<double> v{0.5, 4.0};
    EXPECT_EQ(LuxTtsSolver::anchorEulerUpdate(x, v, 0.0, 1.0, false), (std::vector<double>{1.5, 2.0}));
    const auto last = LuxTtsSolver::anchorEulerUpdate(x, v, 0.6, 1.0, true);
    EXPECT_NEAR(last[0], 1.0 + 0.4 * 0.5, 1e-15);
    const auto middle = LuxTtsSolver::anchorEulerUpdate(x, v, 0.25, 0.5, false);
    EXPECT_NEAR(middle[1], 0.5 * (-2.0 - 0.25 * 4.0) + 0.5 * (-2.0 + 0.75 * 4.0), 1e-15);
    std::vector<float> xf{1.0F, -2.0F};
    const std::vector<float> vf{0.5F, 4.0F};
    LuxTtsSolver::anchorEulerUpdateInPlace(xf, vf, 0.25F, 0.5F, false);
    EXPECT_NEAR(xf[1], middle[1], 1e-6);
}

TEST(LuxTtsNoise, SeedZeroReadsAsTheFixedSeedAndValuesAreNormal)
{
    EXPECT_EQ(LuxTtsSynthesizer::initialNoise(0, 300), LuxTtsSynthesizer::initialNoise(0xdeadbeefcafebabeULL, 300));
    EXPECT_EQ(LuxTtsSynthesizer::initialNoise(42, 300), LuxTtsSynthesizer::initialNoise(42, 300));
    EXPECT_NE(LuxTtsSynthesizer::initialNoise(42, 300), LuxTtsSynthesizer::initialNoise(43, 300));
    const auto noise = LuxTtsSynthesizer::initialNoise(7, 20'000);
    double sum = 0.0;
    double squares = 0.0;
    for (const float value : noise) {
        sum += value;
        squares += static_cast<double>(value) * value;
    }
    EXPECT_NEAR(sum / 20'000.0, 0.0, 0.03);
    EXPECT_NEAR(squares / 20'000.0, 1.0, 0.05);
}

TEST(LuxTtsTokenizer, ParsesAndRefusesMalformedVocabularies)
{
    const auto good = LuxTtsTokenizer::parse("_\t0\n\na\t1\n \t+2\nb\t-3\n\t4\nə\t5\n");
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->padId(), 0);
    EXPECT_EQ(good->vocabSize(), 6U);
    EXPECT_EQ(good->tokenToId().at(" "), 2);
    EXPECT_EQ(good->tokenToId().at(""), 4);
    EXPECT_EQ(good->tokenToId().at("b"), -3);

    const std::vector<std::pair<std::string, std::string>> bad{
        {"_\t0\na 1\n", "malformed tokens.txt line: a 1"},
        {"_\t0\na\t\n", "malformed tokens.txt line: a\t"},
        {"_\t0\na\t1x\n", "malformed tokens.txt line: a\t1x"},
        {"_\t0\na\t 1\n", "malformed tokens.txt line: a\t 1"},
        {"_\t0\r\na\t1\r\n", "malformed tokens.txt line: _\t0\r"},
        {"_\t0\na\t1\na\t2\n", "duplicate token: a"},
        {"a\t1\n", "tokens.txt has no pad token '_'"},
    };
    for (const auto& [text, message] : bad) {
        const auto parsed = LuxTtsTokenizer::parse(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), LuxTtsError::tokenizerFailed(message));
    }
}

TEST(LuxTtsTokenizer, ReadsFilesAndMapsScalars)
{
    const testing::TemporaryFolder folder;
    const auto missing = LuxTtsTokenizer::load(folder / "tokens.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::tokenizerFailed);
    EXPECT_TRUE(missing.error().text.starts_with("cannot read " + (folder / "tokens.txt").string() + ": "));

    std::ofstream(folder / "tokens.txt") << "_\t0\nh\t1\nə\t2\n\u02c8\t3\ne\t4\n";
    const auto tokenizer = LuxTtsTokenizer::load(folder / "tokens.txt");
    ASSERT_TRUE(tokenizer) << tokenizer.error();
    testing::ScopedLogCapture capture;
    // "é" as e + combining acute: the mark is a symbol of its own, unknown, listed once.
    EXPECT_EQ(tokenizer->tokenIds("\u02c8h\u0259xe\u0301zx"), (std::vector<std::int64_t>{3, 1, 2, 4}));
    EXPECT_EQ(capture.sink().messages("LuxTtsTokenizer"),
              (std::vector<std::string>{"Skipped OOV phoneme tokens: x z \u0301"}));
    EXPECT_EQ(tokenizer->tokenIds(std::vector<std::string>{"h", "hh", "_", "ə"}), (std::vector<std::int64_t>{1, 0, 2}));
}

}  // namespace
}  // namespace vocalbrook
