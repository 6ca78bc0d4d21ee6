#include "Vocalbrook/TTS/Shared/AudioPostProcessor.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace vocalbrook {
namespace {

namespace vbt = vocalbrook::testing;
using Samples = std::vector<float>;

// Speech-like input: a low hum, a voice band, a hiss band and noise.
Samples testSignal(std::size_t count, float rate)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.1F, 0.1F);
    Samples samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float t = static_cast<float>(i) / rate;
        samples[i] = 0.3F * std::sin(6.283185F * 40 * t) + 0.3F * std::sin(6.283185F * 300 * t)
            + 0.2F * std::sin(6.283185F * 7000 * t) + noise(random) + 0.05F;
    }
    return samples;
}

struct Request {
    float rate;
    float cutoff;
    float shelf;
    float gain;
    float deEssAmount;
    bool smoothing;
    std::size_t count;
};

// Each filter, and the chain, against scipy's lfilter started from the same state.
TEST(AudioPostProcessorTest, FiltersEqualScipyLfilter)
{
    if (vbt::runCommand({vbt::python3, "-c", "import scipy.signal"}).exitCode != 0) {
        GTEST_SKIP() << "python3-scipy is not installed";
    }
    const Request requests[] = {
        {24000, 80, 6000, -6, -4, true, 4800},
        {16000, 200, 3000, 5, 0, false, 2000},
        {44100, 30, 8000, -12, -0.5F, false, 3},
        {24000, 100, 5000, -3, -3, true, 2},
    };
    for (const auto& r : requests) {
        const Samples input = testSignal(r.count, r.rate);
        vbt::TemporaryFolder folder;
        const auto file = folder / "request.json";
        std::ofstream(file) << nlohmann::json{{"samples", input}, {"sampleRate", r.rate}, {"cutoff", r.cutoff},
                                              {"shelf", r.shelf}, {"gain", r.gain}, {"deEssAmount", r.deEssAmount},
                                              {"smoothing", r.smoothing}}
                                   .dump();
        const auto twin = vbt::runCommand({vbt::python3, std::string(VOCALBROOK_TTS_TEST_DIR) + "/post_filter_twin.py", file.string()});
        ASSERT_EQ(twin.exitCode, 0) << twin.output;
        const auto expected = nlohmann::json::parse(twin.output);

        Samples rumble = input;
        AudioPostProcessor::removeRumble(rumble, r.rate, r.cutoff);
        Samples smooth = input;
        AudioPostProcessor::smoothHighFrequencies(smooth, r.rate, r.cutoff);
        Samples shelf = input;
        AudioPostProcessor::deEss(shelf, r.rate, r.shelf, r.gain);
        Samples chain = input;
        AudioPostProcessor::applyTtsPostProcessing(chain, r.rate, r.deEssAmount, r.smoothing);

        const std::pair<const char*, const Samples*> outputs[] = {
            {"removeRumble", &rumble}, {"smoothHighFrequencies", &smooth}, {"deEss", &shelf}, {"applyTtsPostProcessing", &chain}};
        for (const auto& [name, actual] : outputs) {
            const auto reference = expected.at(name).get<std::vector<double>>();
            ASSERT_EQ(reference.size(), actual->size()) << name;
            for (std::size_t i = 0; i < reference.size(); ++i) {
                ASSERT_NEAR((*actual)[i], reference[i], 1e-5) << name << " sample " << i << " at " << r.rate << " Hz";
            }
        }
    }
}

TEST(AudioPostProcessorTest, ShortInputsAndNeutralSettings)
{
    for (const Samples& shortInput : {Samples{}, Samples{0.5F}}) {
        Samples samples = shortInput;
        AudioPostProcessor::removeRumble(samples, 24000, 80);
        AudioPostProcessor::smoothHighFrequencies(samples, 24000, 100);
        AudioPostProcessor::deEss(samples, 24000, 6000, -6);
        AudioPostProcessor::applyTtsPostProcessing(samples, 24000, -6, true);
        EXPECT_EQ(samples, shortInput);
    }
    Samples two{0.5F, -0.5F};
    AudioPostProcessor::deEss(two, 24000, 6000, -6);
    EXPECT_EQ(two, (Samples{0.5F, -0.5F}));
    AudioPostProcessor::removeRumble(two, 24000, 80);
    EXPECT_NE(two[1], -0.5F);

    Samples constant(100, 0.25F);
    AudioPostProcessor::removeRumble(constant, 24000, 80);
    EXPECT_EQ(constant[0], 0.25F);
    for (std::size_t i = 1; i < constant.size(); ++i) EXPECT_EQ(constant[i], 0.0F) << i;

    const Samples input = testSignal(500, 24000);
    Samples flat = input;
    AudioPostProcessor::deEss(flat, 24000, 6000, 0);
    for (std::size_t i = 0; i < input.size(); ++i) EXPECT_NEAR(flat[i], input[i], 1e-6) << i;

    Samples rumbleOnly = input;
    AudioPostProcessor::removeRumble(rumbleOnly, 24000, 80);
    for (const float amount : {0.0F, 3.0F}) {
        Samples chain = input;
        AudioPostProcessor::applyTtsPostProcessing(chain, 24000, amount, false);
        EXPECT_EQ(chain, rumbleOnly);
    }
}

}  // namespace
}  // namespace vocalbrook
