#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <random>

using namespace vocalbrook;
using vocalbrook::testing::ScopedLogCapture;
using vocalbrook::testing::TemporaryFolder;

namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

std::filesystem::path writeArpa(const TemporaryFolder& folder, const std::string& contents)
{
    const auto path = folder / "model.arpa";
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

// Σ over every frame labelling that collapses to the prefix, in the probability domain.
std::map<std::vector<int>, double> exhaustivePrefixProbabilities(const std::vector<std::vector<float>>& frames, int blank)
{
    std::map<std::vector<int>, double> totals;
    const int V = static_cast<int>(frames.front().size());
    std::vector<int> labels(frames.size());
    std::function<void(std::size_t)> walk = [&](std::size_t t) {
        if (t == frames.size()) {
            std::vector<int> prefix;
            double p = 1.0;
            int previous = -1;
            for (std::size_t i = 0; i < labels.size(); ++i) {
                p *= std::exp(static_cast<double>(frames[i][static_cast<std::size_t>(labels[i])]));
                if (labels[i] != blank && labels[i] != previous) prefix.push_back(labels[i]);
                previous = labels[i];
            }
            totals[prefix] += p;
            return;
        }
        for (int label = 0; label < V; ++label) {
            labels[t] = label;
            walk(t + 1);
        }
    };
    walk(0);
    return totals;
}

}  // namespace

TEST(CtcDecoding, TokenIdsToText)
{
    const std::map<int, std::string> vocabulary{{1, "\u2581he"}, {2, "llo"}, {3, "\u2581world"}, {4, "a"}};
    EXPECT_EQ(decodeCtcTokenIds(std::vector<int>{1, 2, 9, 3}, vocabulary), "hello world");
    EXPECT_EQ(decodeCtcTokenIds(std::vector<int>{}, vocabulary), "");

    // Argmax per frame a, a, blank, a emits a, a; ties pick the lower id.
    const std::vector<std::vector<float>> frames{{0, 5, 0, 0, 9}, {0, 1, 0, 0, 9}, {9, 0, 0, 0, 0}, {}, {0, 0, 0, 0, 9},
                                                 {0, 0, 0, 7, 7}};
    EXPECT_EQ(ctcGreedyDecode(frames, vocabulary, 0), "aa world");
    auto array = MLMultiArray::make({1, 2, 5}, MLMultiArrayDataType::float32);
    ASSERT_TRUE(array);
    for (int j = 0; j < 5; ++j) (*array)->setValue(j, j == 4 ? 1.0 : 0.0);
    for (int j = 0; j < 5; ++j) (*array)->setValue(5 + j, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(ctcGreedyDecode(**array, vocabulary, 0), "a");  // an all −∞ frame gives id 0, the blank here
}

TEST(CtcDecoding, WideBeamFindsTheExhaustiveBestPrefix)
{
    std::mt19937 random(3);
    std::normal_distribution<float> logits(0.0f, 1.5f);
    const std::map<int, std::string> vocabulary{{1, "a"}, {2, "b"}, {3, "c"}};
    for (int trial = 0; trial < 12; ++trial) {
        std::vector<std::vector<float>> frames(5, std::vector<float>(4));
        for (auto& frame : frames) {
            float sum = 0.0f;
            for (float& value : frame) sum += std::exp(value = logits(random));
            for (float& value : frame) value -= std::log(sum);
        }
        const auto totals = exhaustivePrefixProbabilities(frames, 0);
        const auto best = std::max_element(totals.begin(), totals.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 1000, 0.0f, 0.0f, 0, 3),
                  decodeCtcTokenIds(best->first, vocabulary))
            << "trial " << trial;
    }
    const std::vector<std::vector<float>> frames{{-0.1f, -3.0f}, {-3.0f, -0.1f}};
    EXPECT_EQ(ctcBeamSearch({}, vocabulary, nullptr, 4, 0, 0, 0, 3), "");
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 4, 0, 0, 0, 0), "");
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 0, 0, 0, 0, 3), "");
    // A blank id outside the frame: id 0 is an ordinary token, and every frame emits.
    EXPECT_EQ(ctcBeamSearch(frames, {{0, "x"}, {1, "a"}}, nullptr, 4, 0, 0, 7, 3), "xa");
    EXPECT_FLOAT_EQ(logAddExp(negativeInfinity, -1.0f), -1.0f);
    EXPECT_FLOAT_EQ(logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f));
}

TEST(CtcDecoding, LanguageModelScoresCompletedWords)
{
    // Two frames: "▁the" then "▁cat", or "▁the" then "▁hat"; acoustically "hat" is a little ahead.
    const std::map<int, std::string> vocabulary{{1, "\u2581the"}, {2, "\u2581cat"}, {3, "\u2581hat"}};
    const std::vector<std::vector<float>> frames{{-9, -0.01f, -9, -9}, {-9, -9, std::log(0.45f), std::log(0.55f)}};
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 8, 1.0f, 0.0f, 0, 3), "the hat");
    ARPALanguageModel lm;
    lm.unigrams = {{"the", {-1.0f, 0.0f}}, {"cat", {-2.0f, 0.0f}}, {"hat", {-2.0f, 0.0f}}};
    lm.bigrams["the"]["cat"] = {-0.1f, 0.0f};
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, &lm, 8, 1.0f, 0.0f, 0, 3), "the cat");
}

TEST(ArpaModel, ReadsUnigramsAndBigrams)
{
    const TemporaryFolder folder;
    ScopedLogCapture logs;
    const auto path = writeArpa(folder,
                                "\\data\\\nngram 1=3\nngram 2=2\n\n\\1-grams:\n-1\tthe\t-0.5\r\n-2\tcat\n"
                                "oops\tdog\n-1.5\tbad\xff\n-3\tdog\t-0.25\n"
                                "\\2-grams:\n-0.2\tthe cat\n-0.3\tcat\tdog\n-0.4\tlonely\n"
                                "\\3-grams:\n-0.1\tthe cat dog\nx\ty\n"
                                "\\end\\\n-1\tafter\n");
    const auto model = ARPALanguageModel::load(path);
    ASSERT_TRUE(model);
    EXPECT_FLOAT_EQ(model->unigrams.at("the").logProb, -2.3025851f);
    EXPECT_FLOAT_EQ(model->unigrams.at("the").backoff, -1.1512926f);
    EXPECT_EQ(model->unigrams.at("cat").backoff, 0.0f);
    EXPECT_EQ(model->unigrams.size(), 3u);  // the non-UTF-8 line is skipped, not the end of the model
    EXPECT_FALSE(model->unigrams.contains("after"));

    EXPECT_FLOAT_EQ(model->score("zebra", std::nullopt), -23.026f);
    EXPECT_FLOAT_EQ(model->score("cat", std::string("the")), -0.2f * 2.3025851f);  // the pair written with a space
    EXPECT_FLOAT_EQ(model->score("dog", std::string("cat")), -0.3f * 2.3025851f);
    EXPECT_FLOAT_EQ(model->score("dog", std::string("the")), (-0.5f - 3.0f) * 2.3025851f);
    EXPECT_FLOAT_EQ(model->score("dog", std::string("nobody")), -3.0f * 2.3025851f);

    EXPECT_TRUE(logs.sink().contains("ARPALanguageModel", "Skipping malformed ARPA line: oops\tdog"));
    EXPECT_TRUE(logs.sink().contains("ARPALanguageModel", "Skipping malformed ARPA line: x\ty"));
    EXPECT_TRUE(logs.sink().contains("ARPALanguageModel", "Skipping ARPA line 9: not UTF-8 text"));

    const auto missing = ARPALanguageModel::load(folder / "none.arpa");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().userMessage(), "Cannot open ARPA file: " + (folder / "none.arpa").string());
    const auto unterminated = ARPALanguageModel::load(writeArpa(folder, "\\1-grams:\n-1\tlast"));
    ASSERT_TRUE(unterminated);
    EXPECT_TRUE(unterminated->unigrams.contains("last"));
}
