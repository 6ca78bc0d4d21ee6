#include "DSP/AdaptiveLeakCancellation.h"

#include "SyntheticSignals.h"

#include <gtest/gtest.h>

namespace {

using micleak::cancelLinearPath;
using synthetic::rate;

TEST(AdaptiveLeakCancellation, AlignedReferenceShiftsAndPadsWithZeros)
{
    const std::vector<float> app{1, 2, 3, 4};
    EXPECT_EQ(micleak::alignedReference(app, 1, 5), (std::vector<float>{2, 3, 4, 0, 0}));
    EXPECT_EQ(micleak::alignedReference(app, -2, 4), (std::vector<float>{0, 0, 1, 2}));
}

TEST(AdaptiveLeakCancellation, MuteMaskClosesOnlyShortQuietGaps)
{
    const MicLeakConfiguration configuration{};  // gaps of up to 3 blocks
    const auto T = true;
    const auto F = false;
    struct Case {
        const char* name;
        std::vector<bool> training;
        std::vector<float> energies;
        std::vector<bool> mask;
    };
    const Case cases[] = {
        {"three quiet blocks closed", {T, F, F, F, T}, {1, 1, 1, 1, 1}, {T, T, T, T, T}},
        {"four quiet blocks stay open", {T, F, F, F, F, T}, {1, 1, 1, 1, 1, 1}, {T, F, F, F, F, T}},
        {"a loud block keeps the gap open", {T, F, F, T}, {1, 1, 9, 1}, {T, F, F, T}},
        {"a run at the end is never filled", {T, F, F}, {1, 1, 1}, {T, F, F}},
        {"a run at the start is never filled", {F, F, T}, {1, 1, 1}, {F, F, T}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(micleak::muteMask(c.training, c.energies, 2.0f, configuration), c.mask);
    }
}

struct LeakScene {
    std::vector<float> app;
    std::vector<float> mic;
};

// The microphone hears the app through a short room, 25 ms late, and nothing else.
LeakScene leakOnly(std::size_t seconds)
{
    LeakScene scene;
    scene.app = synthetic::speechLike(seconds * rate, rate, 0.4f, 11);
    scene.mic = synthetic::throughRoom(scene.app, {{400, 0.3f}, {480, -0.12f}, {700, 0.05f}});
    const auto floor = synthetic::whiteNoise(scene.mic.size(), 1e-4f, 12);
    for (std::size_t i = 0; i < scene.mic.size(); ++i) scene.mic[i] += floor[i];
    return scene;
}

TEST(AdaptiveLeakCancellation, LearnsTheRoomAndCancelsTheLeakButNotTheLastPartialBlock)
{
    const LeakScene scene = leakOnly(8);
    std::vector<float> mic = scene.mic;
    mic.resize(mic.size() - 100);  // 100 samples past the last whole block
    const auto result = cancelLinearPath(mic, scene.app, -400, rate, 0.3f, {});
    ASSERT_GE(result.trainingBlocks, 30);
    EXPECT_FALSE(result.muteMask.empty());
    ASSERT_EQ(result.residual.size(), mic.size());
    // After the filter has settled the leak is far below where it was.
    const std::size_t from = 4 * rate;
    const std::size_t to = (mic.size() / 512) * 512;
    EXPECT_LT(synthetic::decibels(synthetic::energy(result.residual, from, to) / synthetic::energy(mic, from, to)), -20.0);
    for (std::size_t i = to; i < mic.size(); ++i) {
        ASSERT_EQ(result.residual[i], mic[i]);
        ASSERT_EQ(result.echo[i], 0.0f);
    }
}

TEST(AdaptiveLeakCancellation, DeclinesWhenItCannotTrain)
{
    const LeakScene scene = leakOnly(8);
    struct Case {
        const char* name;
        std::vector<float> mic;
        MicLeakConfiguration configuration;
    };
    MicLeakConfiguration tooManyNeeded;
    tooManyNeeded.minTrainingBlocks = 100000;
    MicLeakConfiguration oddTaps;
    oddTaps.filterTaps = 1000;  // 2L must be a power of two
    const Case cases[] = {
        {"shorter than one block", std::vector<float>(scene.mic.begin(), scene.mic.begin() + 511), {}},
        {"too few training blocks", scene.mic, tooManyNeeded},
        {"no FFT of that size", scene.mic, oddTaps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = cancelLinearPath(c.mic, scene.app, -400, rate, 0.3f, c.configuration);
        EXPECT_EQ(result.residual, c.mic);
        EXPECT_EQ(result.echo, std::vector<float>(c.mic.size(), 0.0f));
        EXPECT_TRUE(result.muteMask.empty());
    }
    // Too few blocks to train on still says how many were coherent.
    const auto counted = cancelLinearPath(scene.mic, scene.app, -400, rate, 0.3f, tooManyNeeded);
    EXPECT_GT(counted.coherentBlocks, 100);
    EXPECT_GT(counted.trainingBlocks, 100);
}

TEST(AdaptiveLeakCancellation, TheOwnerSpeakingOverTheLeakIsNotTrainedOn)
{
    // Steady noise, so every leak block has about the same energy.
    LeakScene scene;
    scene.app = synthetic::whiteNoise(8 * rate, 0.4f, 14);
    scene.mic = synthetic::throughRoom(scene.app, {{400, 0.3f}});
    // Seconds 3 to 4 are 12 dB louder but still perfectly coherent with the reference, as when the
    // owner speaks in step with the call: above the 8 dB headroom, so never trained on.
    for (std::size_t i = 3 * rate; i < 4 * rate; ++i) scene.mic[i] *= 4.0f;
    const auto aligned = micleak::alignedReference(scene.app, -400, scene.mic.size());
    const auto selection = micleak::trainingBlocks(scene.mic, aligned, rate, 0.1f, {});
    const std::size_t firstOwnerBlock = 3 * rate / 512 + 1;
    const std::size_t lastOwnerBlock = 4 * rate / 512 - 1;
    for (std::size_t j = firstOwnerBlock; j < lastOwnerBlock; ++j) {
        SCOPED_TRACE(j);
        EXPECT_FALSE(selection.training[j]);
    }
    EXPECT_GT(selection.trainingBlocks, 100);
}

TEST(AdaptiveLeakCancellation, AReferenceAsCoherentAtTheDecoyLagTrainsNothing)
{
    // A steady tone is the same at every lag: the decoy hits as often as the true lag.
    std::vector<float> tone(6 * rate);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * double(i) / rate));
    const auto selection = micleak::trainingBlocks(tone, tone, rate, 0.3f, {});
    EXPECT_GT(selection.coherentBlocks, 0);
    EXPECT_GT(selection.decoyBlocks, 0);
    EXPECT_EQ(selection.trainingBlocks, 0);
    EXPECT_TRUE(selection.muteMask.empty());
}

}  // namespace
