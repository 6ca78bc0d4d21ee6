// The FSMN decision machine: the worked numbers, the threshold's exact float, and random
// probability runs against the plain Python transcription in fsmn_reference.py.

#include "Vocalbrook/VAD/Fsmn/FsmnVadManager.h"

#include <TestFixtures.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>

namespace vocalbrook {
namespace {

namespace vbt = vocalbrook::testing;

// Runs of speech (probability 0) and silence (1), alternating, speech first when `speechFirst`.
std::vector<float> runs(std::initializer_list<int> lengths, bool speechFirst = true)
{
    std::vector<float> silence;
    bool speech = speechFirst;
    for (const int length : lengths) {
        silence.insert(silence.end(), static_cast<std::size_t>(length), speech ? 0.0F : 1.0F);
        speech = !speech;
    }
    return silence;
}

TEST(FsmnVadDecision, WorkedNumbers)
{
    using S = std::vector<FsmnVadSegment>;
    struct Case {
        const char* name;
        std::vector<float> silence;
        S expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases{
        {"nothing", {}, {}},
        {"500 frames of speech, then silence", runs({500, 200}), S{{0, 5130}}},
        {"speech from frame 100", runs({100, 300, 200}, false), S{{790, 4130}}},
        {"still open at the end", runs({100, 300}, false), S{{790, 4000}}},
        {"15,000 frames of speech", runs({15000}), S{{0, 60000}, {59660, 119660}, {119320, 150000}}},
        {"NaN is silence", std::vector<float>(300, nan), {}},
        {"14 speech frames never rise", runs({14, 300}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FsmnVadDecision::decide(c.silence), c.expected);
    }

    // 0.2 as a float is speech; the next float above it is silence.
    EXPECT_EQ(FsmnVadDecision::decide(std::vector<float>(100, 0.2F)), (S{{0, 1000}}));
    EXPECT_TRUE(FsmnVadDecision::decide(std::vector<float>(100, std::nextafter(0.2F, 1.0F))).empty());
}

TEST(FsmnVadDecision, RandomRunsMatchThePythonMachine)
{
    vbt::TemporaryFolder folder;
    std::mt19937 random(78);
    std::vector<std::vector<float>> rounds;
    std::vector<std::string> arguments{vbt::python3, VOCALBROOK_FSMN_REFERENCE, "decide"};
    for (int round = 0; round < 12; ++round) {
        // Runs of a few to a few hundred frames, probabilities on either side of 0.2 and right at it.
        std::vector<float> silence;
        const int total = round == 11 ? 14000 : 3000;
        std::uniform_int_distribution<int> length(1, round % 2 == 0 ? 40 : 400);
        std::uniform_real_distribution<float> level(0.0F, 1.0F);
        bool speech = round % 3 == 0;
        while (static_cast<int>(silence.size()) < total) {
            const int n = length(random);
            for (int i = 0; i < n; ++i) {
                const float noise = level(random);
                silence.push_back(speech ? (noise < 0.9F ? 0.2F * noise : 0.2F)
                                         : (noise < 0.9F ? 0.2F + 0.8F * noise : std::nextafter(0.2F, 1.0F)));
            }
            speech = !speech;
        }
        const auto file = folder / ("silence-" + std::to_string(round) + ".f32");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(silence.data()), static_cast<std::streamsize>(silence.size() * sizeof(float)));
        arguments.push_back(file.string());
        rounds.push_back(std::move(silence));
    }
    const auto result = vbt::runCommand(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto answers = nlohmann::json::parse(result.output);
    ASSERT_EQ(answers.size(), rounds.size());
    for (std::size_t round = 0; round < rounds.size(); ++round) {
        SCOPED_TRACE(round);
        std::vector<FsmnVadSegment> expected;
        for (const auto& pair : answers[round]) expected.push_back({pair[0], pair[1]});
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(FsmnVadDecision::decide(rounds[round]), expected);
    }
}

}  // namespace
}  // namespace vocalbrook
