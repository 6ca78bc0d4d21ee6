#include "DSP/MicLeakSuppressor.h"

#include "DSP/AdaptiveLeakCancellation.h"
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

        const auto cleaning = suppressor.clean(call().mic, call().app, rate, 0.0, configuration);
        ASSERT_TRUE(cleaning.samples);
        EXPECT_EQ(*cleaning.samples, outcome.samples);
        EXPECT_EQ(cleaning.report, outcome.report);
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
        // Cleaning declines the same way without handing a copy back.
        const auto cleaning = suppressor.clean(c.mic, c.app, rate, c.micDelay, c.configuration);
        EXPECT_FALSE(cleaning.samples);
        EXPECT_EQ(cleaning.report, outcome.report);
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

// The gain curve written out the long way: 0 in masked blocks, 1 elsewhere, each edge's ramp drawn
// in order over a whole-track array so a later ramp overwrites an earlier one.
std::vector<float> mutedTheLongWay(const std::vector<float>& samples, const std::vector<bool>& mask,
                                   const MicLeakConfiguration& configuration)
{
    const std::size_t block = static_cast<std::size_t>(configuration.blockSize);
    std::vector<float> hard(samples.size(), 1.0f);
    for (std::size_t t = 0; t < samples.size(); ++t) {
        if (t / block < mask.size() && mask[t / block]) hard[t] = 0.0f;
    }
    std::vector<float> gain = hard;
    const std::size_t h = static_cast<std::size_t>(configuration.muteRampSamples / 2);
    for (std::size_t m = 1; configuration.muteRampSamples > 1 && m < samples.size(); ++m) {
        if (hard[m] == hard[m - 1]) continue;
        const std::size_t lo = m >= h ? m - h : 0;
        const std::size_t hi = std::min(m + h, samples.size());
        if (hi - lo <= 1) continue;
        for (std::size_t t = lo; t < hi; ++t) {
            gain[t] = hard[lo] + (hard[hi - 1] - hard[lo]) * static_cast<float>(t - lo) / static_cast<float>(hi - lo - 1);
        }
    }
    std::vector<float> out = samples;
    for (std::size_t t = 0; t < out.size(); ++t) out[t] *= gain[t];
    return out;
}

TEST(MicLeakSuppressor, MutingInPlaceFollowsTheWholeGainCurve)
{
    struct Case {
        const char* name;
        int blockSize;
        int ramp;
        std::vector<bool> mask;
        std::size_t samples;
    };
    const Case cases[] = {
        {"one muted run", 512, 64, {false, true, true, false}, 4 * 512},
        {"muted at the start and at the end", 512, 64, {true, false, false, true}, 4 * 512},
        {"a partial last block", 512, 64, {false, true, false, true}, 3 * 512 + 100},
        {"a mask shorter than the track", 512, 64, {false, true}, 5 * 512},
        {"ramps longer than a block overlap", 64, 200, {true, false, true, false, false, true, false}, 7 * 64 + 5},
        {"alternating blocks", 16, 30, {true, false, true, false, true, false, true, false}, 8 * 16},
        {"no ramp", 512, 1, {false, true, false}, 3 * 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MicLeakConfiguration configuration;
        configuration.blockSize = c.blockSize;
        configuration.muteRampSamples = c.ramp;
        const auto samples = synthetic::whiteNoise(c.samples, 0.5f, 31);
        EXPECT_EQ(MicLeakSuppressor::applyMute(samples, c.mask, configuration), mutedTheLongWay(samples, c.mask, configuration));
    }
}

// The mute evidence written out the long way: each reference lag as an aligned, band-passed copy.
float gatedCoherenceTheLongWay(const std::vector<float>& x, const std::vector<float>& micB)
{
    double energy = 0;
    for (const float v : x) energy += static_cast<double>(v) * v;
    const auto gate = static_cast<float>(std::sqrt(energy / static_cast<double>(x.size()) * 0.25));
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t j = 0; j < x.size(); ++j) {
        if (!(std::abs(x[j]) > gate)) continue;
        sxy += static_cast<double>(x[j]) * micB[j];
        sxx += static_cast<double>(x[j]) * x[j];
        syy += static_cast<double>(micB[j]) * micB[j];
    }
    if (!(sxx > 0) || !(syy > 0)) return 0;
    return static_cast<float>(std::abs(sxy) / std::sqrt(sxx * syy));
}

TEST(MicLeakSuppressor, StreamedMuteEvidenceEqualsTheAlignedCopies)
{
    const MicLeakConfiguration configuration;
    const auto& mic = call().mic;
    const auto& app = call().app;
    const auto band = configuration.analysisBandHz;
    const auto micB = micleak::bandPassed(mic, rate, band);
    const auto D = static_cast<std::int64_t>(configuration.decoyLagSeconds * rate);
    for (const std::int64_t lag : {std::int64_t(-400), std::int64_t(0), std::int64_t(3000)}) {
        SCOPED_TRACE(lag);
        const auto at = [&](std::int64_t offset) {
            return gatedCoherenceTheLongWay(micleak::bandPassed(micleak::alignedReference(app, lag + offset, mic.size()), rate, band), micB);
        };
        float chance = 0;
        for (const std::int64_t k : {1, -1, 2, -2, 3}) chance = std::max(chance, at(k * D));
        micleak::DelayEstimate estimate;
        estimate.lagSamples = lag;
        const auto evidence = MicLeakSuppressor::muteEvidence(mic, app, rate, estimate, configuration);
        ASSERT_TRUE(evidence);
        EXPECT_EQ(evidence->first, at(0));
        EXPECT_EQ(evidence->second, chance);
    }
}

TEST(MicLeakSuppressor, EnergyRatio)
{
    EXPECT_FLOAT_EQ(MicLeakSuppressor::energyRatio(std::vector<float>{1, 1}, std::vector<float>{2, 0}), 0.5f);
    EXPECT_FLOAT_EQ(MicLeakSuppressor::energyRatio(std::vector<float>{1}, std::vector<float>{0}), 1.0f);
}

}  // namespace
