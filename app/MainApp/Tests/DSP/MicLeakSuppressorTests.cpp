#include "DSP/MicLeakSuppressor.h"

#include "SyntheticSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using synthetic::rate;
using Skip = MicLeakSuppressor::SkipReason;

// A call of 20 s: the app plays throughout and leaks into the microphone 25 ms late through a
// short room, about 22 dB down; the owner speaks from second 8 to second 12.
struct Call {
    std::vector<float> app;
    std::vector<float> leak;
    std::vector<float> owner;
    std::vector<float> mic;
};

Call makeCall()
{
    Call call;
    call.app = synthetic::speechLike(20 * rate, rate, 0.4f, 21);
    call.leak = synthetic::throughRoom(call.app, {{400, 0.08f}, {480, -0.03f}, {700, 0.015f}});
    call.owner.assign(call.app.size(), 0.0f);
    const auto speech = synthetic::speechLike(4 * rate, rate, 0.5f, 22);
    std::copy(speech.begin(), speech.end(), call.owner.begin() + 8 * rate);
    const auto floor = synthetic::whiteNoise(call.app.size(), 1e-4f, 23);
    call.mic.resize(call.app.size());
    for (std::size_t i = 0; i < call.mic.size(); ++i) call.mic[i] = call.leak[i] + call.owner[i] + floor[i];
    return call;
}

const Call& call()
{
    static const Call shared = makeCall();
    return shared;
}

double levelChange(const std::vector<float>& after, const std::vector<float>& before, double fromSecond, double toSecond)
{
    const auto from = static_cast<std::size_t>(fromSecond * rate);
    const auto to = static_cast<std::size_t>(toSecond * rate);
    return synthetic::decibels(synthetic::energy(after, from, to) / synthetic::energy(before, from, to));
}

TEST(MicLeakSuppressor, RemovesTheLeakAndKeepsTheOwner)
{
    struct Case {
        bool muting;
        double leakOnlyAtMost;  // dB against the microphone track where only the leak is heard
    };
    // Cancellation and spectral subtraction alone take the leak at least to the −18 dB gain
    // floor; muting the leak-only blocks silences them.
    for (const Case c : {Case{false, -18.0}, Case{true, -60.0}}) {
        SCOPED_TRACE(c.muting);
        MicLeakConfiguration configuration;
        configuration.muteLeakOnlyBlocks = c.muting;
        MicLeakSuppressor suppressor;
        const auto outcome = suppressor.suppress(call().mic, call().app, rate, 0.0, configuration);
        ASSERT_FALSE(outcome.report.skipped) << *outcome.report.skipped;
        ASSERT_EQ(outcome.samples.size(), call().mic.size());

        EXPECT_NEAR(outcome.report.measuredDelaySeconds, -0.025, 1.0 / rate);
        EXPECT_GE(outcome.report.confidence, 2.0f);
        EXPECT_GE(outcome.report.trainingBlocks, 30);
        EXPECT_EQ(outcome.report.mutedBlocks > 0, c.muting);
        EXPECT_LT(outcome.report.energyRetained, 1.0f);
        // The leak is about 0.085 of the app in amplitude: near −21 dB.
        EXPECT_NEAR(outcome.report.couplingDB, -21.0, 2.0);

        EXPECT_LT(levelChange(outcome.samples, call().mic, 2, 7), c.leakOnlyAtMost);
        EXPECT_LT(levelChange(outcome.samples, call().mic, 14, 19), c.leakOnlyAtMost);
        // The owner comes through at about their own level, the leak under them gone.
        EXPECT_NEAR(levelChange(outcome.samples, call().owner, 8.5, 11.5), 0.0, 2.5);
    }
}

TEST(MicLeakSuppressor, SearchesAroundThePriorAndAroundZero)
{
    MicLeakSuppressor suppressor;
    // A wrong prior of +0.5 s: the search around 0 finds the leak with a higher peak and wins.
    const auto outcome = suppressor.suppress(call().mic, call().app, rate, 0.5);
    ASSERT_FALSE(outcome.report.skipped);
    EXPECT_NEAR(outcome.report.measuredDelaySeconds, -0.025, 1.0 / rate);
    EXPECT_DOUBLE_EQ(outcome.report.priorDelaySeconds, 0.5);
}

TEST(MicLeakSuppressor, DeclinesWithTheReasonAndReturnsTheMicrophoneUnchanged)
{
    const auto unrelated = synthetic::speechLike(20 * rate, rate, 0.4f, 31);
    MicLeakConfiguration demanding;
    demanding.minTrainingBlocks = 100000;
    MicLeakConfiguration diverging;
    diverging.adaptationRate = 50.0f;  // far past the NLMS stability limit of 2
    diverging.maxFilterMagnitude = 1e9f;
    diverging.spectralGainFloorDB = 0.0f;  // nothing may hide the divergence
    diverging.muteLeakOnlyBlocks = false;

    struct Case {
        const char* name;
        std::vector<float> mic;
        std::vector<float> app;
        double micDelay;
        MicLeakConfiguration configuration;
        Skip reason;
    };
    const Case cases[] = {
        {"empty microphone", {}, call().app, 0.25, {}, Skip::emptyTrack},
        {"empty app", call().mic, {}, 0, {}, Skip::emptyTrack},
        {"the same track twice", call().app, call().app, 0, {}, Skip::tracksAppearIdentical},
        {"no copy of the app in the microphone", unrelated, call().app, 0, {}, Skip::noConfidentDelay},
        {"too few blocks to train on", call().mic, call().app, 0, demanding, Skip::noCleanLeakBlocks},
        {"a filter that runs away", call().mic, call().app, 0, diverging, Skip::filterDiverged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MicLeakSuppressor suppressor;
        const auto outcome = suppressor.suppress(c.mic, c.app, rate, c.micDelay, c.configuration);
        ASSERT_TRUE(outcome.report.skipped);
        EXPECT_EQ(*outcome.report.skipped, c.reason);
        EXPECT_EQ(outcome.samples, c.mic);
        EXPECT_EQ(outcome.report.couplingDB, -std::numeric_limits<float>::infinity());
        EXPECT_EQ(outcome.report.energyRetained, 1.0f);
        EXPECT_EQ(outcome.report.mutedBlocks, 0);
        EXPECT_EQ(outcome.report.muteLeakEvidence, 0.0f);
        EXPECT_DOUBLE_EQ(outcome.report.priorDelaySeconds, std::round(c.micDelay * rate) / rate);
    }
}

TEST(MicLeakSuppressor, MutesLeakOnlyBlocksOnlyWithEnoughEvidence)
{
    MicLeakSuppressor suppressor;
    const auto first = suppressor.suppress(call().mic, call().app, rate, 0.0);
    ASSERT_FALSE(first.report.skipped);
    const double ratio = first.report.muteLeakEvidence / first.report.muteChanceLevel;
    ASSERT_GT(ratio, 3.0);

    // The evidence margin on either side of the measured ratio decides whether blocks are muted.
    struct Case {
        double margin;
        bool muted;
    };
    for (const Case c : {Case{ratio * 1.001, false}, Case{ratio * 0.999, true}}) {
        SCOPED_TRACE(c.margin);
        MicLeakConfiguration configuration;
        configuration.muteEvidenceMargin = static_cast<float>(c.margin);
        const auto outcome = suppressor.suppress(call().mic, call().app, rate, 0.0, configuration);
        ASSERT_FALSE(outcome.report.skipped);
        EXPECT_EQ(outcome.report.mutedBlocks > 0, c.muted);
        EXPECT_FLOAT_EQ(outcome.report.muteLeakEvidence, first.report.muteLeakEvidence);
    }
}

TEST(MicLeakSuppressor, MutingRampsEachEdgeOverSixtyFourSamples)
{
    const std::vector<float> ones(4 * 512, 1.0f);
    const std::vector<bool> mask{false, true, true, false};
    const auto muted = MicLeakSuppressor::applyMute(ones, mask, {});
    // The hard edge at 512 gets a linear ramp from sample 480 to 543.
    EXPECT_FLOAT_EQ(muted[479], 1.0f);
    EXPECT_FLOAT_EQ(muted[480], 1.0f);
    EXPECT_NEAR(muted[511], 1.0f - 31.0f / 63.0f, 1e-6);
    EXPECT_FLOAT_EQ(muted[543], 0.0f);
    EXPECT_FLOAT_EQ(muted[1000], 0.0f);
    EXPECT_NEAR(muted[1536], 32.0f / 63.0f, 1e-6);  // rising edge at 1536: ramp 1504 … 1567
    EXPECT_FLOAT_EQ(muted[1567], 1.0f);
    EXPECT_EQ(MicLeakSuppressor::applyMute(ones, {false, false}, {}), ones);
}

TEST(MicLeakSuppressor, EnergyRatio)
{
    EXPECT_FLOAT_EQ(MicLeakSuppressor::energyRatio(std::vector<float>{1, 1}, std::vector<float>{2, 0}), 0.5f);
    EXPECT_FLOAT_EQ(MicLeakSuppressor::energyRatio(std::vector<float>{1}, std::vector<float>{0}), 1.0f);
}

}  // namespace
