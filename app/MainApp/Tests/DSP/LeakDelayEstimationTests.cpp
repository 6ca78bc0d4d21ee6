#include "DSP/LeakDelayEstimation.h"

#include "SyntheticSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

using micleak::estimateLeakDelay;
using synthetic::rate;

std::vector<float> sine(double hz, std::size_t count)
{
    std::vector<float> x(count);
    for (std::size_t i = 0; i < count; ++i) x[i] = static_cast<float>(std::sin(2 * M_PI * hz * double(i) / rate));
    return x;
}

double steadyGain(const std::vector<float>& y, const std::vector<float>& x)
{
    return std::sqrt(synthetic::energy(y, y.size() / 2, y.size()) / synthetic::energy(x, x.size() / 2, x.size()));
}

TEST(LeakDelayEstimation, BandPassKeepsTheSpeechBandAndDropsWhatLiesOutside)
{
    const MicLeakConfiguration::Band band{};
    struct Case {
        double hz;
        double minGain;
        double maxGain;
    };
    const Case cases[] = {{50, 0, 0.05}, {1000, 0.9, 1.1}, {7000, 0, 0.15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        const auto x = sine(c.hz, rate);
        const double gain = steadyGain(micleak::bandPassed(x, rate, band), x);
        EXPECT_GE(gain, c.minGain);
        EXPECT_LE(gain, c.maxGain);
    }
    EXPECT_TRUE(micleak::bandPassed({}, rate, band).empty());
}

// The one-pass filter and the sample-at-a-time stream stand in for the two sections run over the
// whole track one after the other: any difference would change every later decision.
TEST(LeakDelayEstimation, BandPassInOnePassIsExactlyTheTwoSectionsInTurn)
{
    const MicLeakConfiguration::Band band{};
    const auto x = synthetic::speechLike(3 * rate + 17, rate, 0.6f, 5);
    const auto sections = micleak::lowPass(band.upperBound, rate).applied(micleak::highPass(band.lowerBound, rate).applied(x));
    EXPECT_EQ(micleak::bandPassed(x, rate, band), sections);
    micleak::BandPassStream stream(rate, band);
    std::vector<float> streamed;
    for (const float v : x) streamed.push_back(stream.next(v));
    EXPECT_EQ(streamed, sections);
}

TEST(LeakDelayEstimation, FindsTheLagOfADelayedCopyUnderIndependentNoise)
{
    // The microphone hears the app 25 ms late: microphone sample t is app sample t − 400.
    const auto app = synthetic::speechLike(10 * rate, rate, 0.5f, 1);
    auto mic = synthetic::throughRoom(app, {{400, 0.6f}});
    const auto noise = synthetic::whiteNoise(mic.size(), 0.05f, 2);
    for (std::size_t i = 0; i < mic.size(); ++i) mic[i] += noise[i];

    const auto estimate = estimateLeakDelay(mic, app, rate, 0, {});
    EXPECT_EQ(estimate.lagSamples, -400);
    EXPECT_GE(estimate.framesUsed, 8);
    EXPECT_GT(estimate.confidence, 2.0f);
    EXPECT_GT(estimate.peakCorrelation, 0.3f);

    // Searched around a prior, the same lag is found.
    EXPECT_EQ(estimateLeakDelay(mic, app, rate, -300, {}).lagSamples, -400);
}

TEST(LeakDelayEstimation, TooLittleToCorrelateGivesThePriorWithoutConfidence)
{
    const auto app = synthetic::speechLike(4 * rate, rate, 0.5f, 3);
    const std::int64_t prior = 123;
    struct Case {
        const char* name;
        std::vector<float> mic;
        std::vector<float> app;
        std::int64_t framesUsed;
    };
    std::vector<float> silent(app.size(), 0.0f);
    const Case cases[] = {
        // One candidate frame, and with stride 3 not even that one is correlated.
        {"microphone of exactly one frame", std::vector<float>(app.begin(), app.begin() + 1600), app, 0},
        {"silent app", app, silent, 0},
        {"shorter than a frame", std::vector<float>(1599, 0.1f), app, 0},
        {"empty app", app, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto estimate = estimateLeakDelay(c.mic, c.app, rate, prior, {});
        EXPECT_EQ(estimate, (micleak::DelayEstimate{prior, c.framesUsed, 0, 0}));
    }
}

TEST(LeakDelayEstimation, OnlyEveryThirdFrameThroughTheGateIsCorrelated)
{
    // Steady noise: every frame passes the app-energy gate.
    const auto app = synthetic::whiteNoise(40 * 1600, 0.5f, 4);
    const auto mic = synthetic::throughRoom(app, {{0, 0.5f}});
    struct Case {
        int frames;
        std::int64_t used;
    };
    for (const Case c : {Case{23, 7}, Case{24, 8}}) {
        SCOPED_TRACE(c.frames);
        // Prior 1920 (the radius) keeps every frame's reference window inside the app track.
        const auto estimate = estimateLeakDelay(std::vector<float>(mic.begin(), mic.begin() + c.frames * 1600), app, rate, 1920, {});
        EXPECT_EQ(estimate.framesUsed, c.used);
        EXPECT_EQ(estimate.confidence > 0, c.used >= 8);
    }
}

TEST(LeakDelayEstimation, FramesWhoseReferenceWindowLeavesTheAppAreSkippedNotShortened)
{
    // 60 frames of 1600 samples; the window of frame w spans app[P + w − 1920, P + w + 3521).
    const auto app = synthetic::whiteNoise(60 * 1600, 0.5f, 5);
    const auto mic = synthetic::throughRoom(app, {{0, 0.5f}});
    struct Case {
        std::int64_t prior;
        std::int64_t used;  // frames that fit, divided by the stride of 3
    };
    for (const Case c : {Case{0, 56 / 3}, Case{1920, 57 / 3}}) {
        SCOPED_TRACE(c.prior);
        const auto estimate = estimateLeakDelay(mic, app, rate, c.prior, {});
        EXPECT_EQ(estimate.framesUsed, c.used);
        EXPECT_EQ(estimate.lagSamples, 0);
    }
}

// The search the long way: both tracks filtered whole, then every frame in order.
micleak::DelayEstimate searchedInOnePass(std::span<const float> mic, std::span<const float> app, std::int64_t prior,
                                         const MicLeakConfiguration& configuration)
{
    const std::int64_t F = 1600;
    const std::int64_t R = 1920;
    const auto micB = micleak::bandPassed(mic, rate, configuration.analysisBandHz);
    const auto appB = micleak::bandPassed(app, rate, configuration.analysisBandHz);
    double appEnergy = 0;
    for (const float v : appB) appEnergy += static_cast<double>(v) * v;
    const double gate = std::sqrt(appEnergy / double(appB.size())) * std::pow(10.0, configuration.referenceFloorRelativeDB / 20.0);
    std::vector<float> scores(2 * R + 1, 0.0f);
    std::int64_t passed = 0;
    std::int64_t used = 0;
    for (std::int64_t w = 0; w + F <= std::int64_t(mic.size()); w += F) {
        const std::int64_t a = prior + w;
        if (a - R < 0 || a + R + F + 1 > std::int64_t(app.size())) continue;
        const std::span<const float> reference(appB.data() + (a - R), std::size_t(2 * R + F + 1));
        double frameEnergy = 0;
        for (const float v : reference.subspan(std::size_t(R), std::size_t(F))) frameEnergy += static_cast<double>(v) * v;
        if (!(std::sqrt(frameEnergy / double(F)) > gate)) continue;
        if (++passed % configuration.delayFrameStride != 0) continue;
        micleak::accumulate(scores, std::span<const float>(micB).subspan(std::size_t(w), std::size_t(F)), reference);
        ++used;
    }
    const auto best = std::max_element(scores.begin(), scores.end());
    std::vector<float> sorted = scores;
    std::nth_element(sorted.begin(), sorted.begin() + R, sorted.end());
    const float median = sorted[std::size_t(R)];
    return {(best - scores.begin()) + prior - R, used, median > 0 ? *best / median : 0, *best / float(used)};
}

// The search runs in stretches on several threads; whatever their number, the estimate must be
// the one pass's to the last bit, or the clean-up that follows it changes.
TEST(LeakDelayEstimation, AnyNumberOfThreadsGivesTheEstimateOfOnePassAlongTheTracks)
{
    // 55 s, so several stretches of 256 frames, with pauses in the app that the gate skips. The
    // microphone hears the app 119 ms late, near the edge of the search, so the best lag reads the
    // first samples of each reference window, where a stretch's filter state shows; it also stops
    // a little early.
    auto app = synthetic::speechLike(55 * rate, rate, 0.5f, 41);
    for (const auto& [from, to] : {std::pair{10, 14}, std::pair{40, 41}}) {
        std::fill(app.begin() + from * rate, app.begin() + to * rate, 0.0f);
    }
    auto mic = synthetic::throughRoom(app, {{1900, 0.3f}, {2020, -0.1f}});
    const auto noise = synthetic::whiteNoise(mic.size(), 0.05f, 42);
    for (std::size_t i = 0; i < mic.size(); ++i) mic[i] += noise[i];
    mic.resize(mic.size() - 5000);
    ASSERT_GT(mic.size() / 1600, 2u * 256u);

    struct Case {
        std::int64_t prior;
        int stride;  // 1: every stretch's first frame is correlated, right where its saved states begin
    };
    for (const Case c : {Case{0, 1}, Case{-700, 3}, Case{37'123, 3}}) {
        SCOPED_TRACE(c.prior);
        MicLeakConfiguration configuration;
        configuration.delayFrameStride = c.stride;
        const auto expected = searchedInOnePass(mic, app, c.prior, configuration);
        ASSERT_GT(expected.framesUsed, 100);
        for (const int workers : {1, 2, 3, 8}) {
            SCOPED_TRACE(workers);
            EXPECT_EQ(estimateLeakDelay(mic, app, rate, c.prior, configuration, workers), expected);
        }
    }
    EXPECT_EQ(estimateLeakDelay(mic, app, rate, 0, {}).lagSamples, -1900);
}

// Every lag's score is |Σ r[k + j]·m[j]| / (‖m‖·‖r[k, k + F)‖) after the means come out, worked
// out here the long way in double precision. The reference in the second case is loud at first
// and then almost silent: a lag whose window lies in the quiet part must still score its own
// correlation, not the rounding of the loud part.
TEST(LeakDelayEstimation, AccumulateScoresEveryLagAsTheDirectSumDoes)
{
    const auto direct = [](std::span<const float> frame, std::span<const float> reference, std::size_t lags) {
        const std::size_t F = frame.size();
        double frameMean = 0, referenceMean = 0;
        for (const float v : frame) frameMean += v;
        for (const float v : reference) referenceMean += v;
        frameMean /= double(F);
        referenceMean /= double(reference.size());
        std::vector<double> scores(lags, 0.0);
        double frameEnergy = 0;
        for (const float v : frame) frameEnergy += (v - frameMean) * (v - frameMean);
        for (std::size_t k = 0; k < lags; ++k) {
            double sum = 0, windowEnergy = 0;
            for (std::size_t j = 0; j < F; ++j) {
                const double r = reference[k + j] - referenceMean;
                sum += r * (frame[j] - frameMean);
                windowEnergy += r * r;
            }
            if (windowEnergy > 0) scores[k] = std::abs(sum) / std::sqrt(frameEnergy * windowEnergy);
        }
        return scores;
    };
    struct Case {
        const char* name;
        std::vector<float> frame;
        std::vector<float> reference;
        std::size_t lags;
    };
    const auto speech = synthetic::speechLike(1600 + 3841, rate, 0.5f, 7);
    std::vector<float> loudThenQuiet = synthetic::whiteNoise(1600 + 3841, 0.5f, 8);
    const auto hush = synthetic::whiteNoise(loudThenQuiet.size(), 1e-6f, 9);
    for (std::size_t i = 2000; i < loudThenQuiet.size(); ++i) loudThenQuiet[i] = hush[i];
    auto echoed = std::vector<float>(speech.begin() + 1200, speech.begin() + 2800);
    const Case cases[] = {
        {"speech at one lag among 3,841", echoed, speech, 3841},
        {"a window loud at first, then nearly silent", std::vector<float>(hush.begin() + 4000, hush.begin() + 5600), loudThenQuiet, 3841},
        {"a short frame", {0.3f, -0.1f, 0.7f, 0.2f, -0.5f}, {0.1f, 0.4f, -0.2f, 0.3f, 0.9f, -0.6f, 0.05f, 0.2f}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> scores(c.lags, 0.0f);
        micleak::accumulate(scores, c.frame, c.reference);
        const auto expected = direct(c.frame, c.reference, c.lags);
        for (std::size_t k = 0; k < c.lags; ++k) {
            ASSERT_NEAR(scores[k], expected[k], 1e-5) << "lag " << k;
        }
    }
}

TEST(LeakDelayEstimation, AccumulateScoresTiesAndSilentWindows)
{
    // A frame that matches the reference at every other lag.
    const std::vector<float> frame{1, -1, 1, -1};
    const std::vector<float> reference{1, -1, 1, -1, 1, -1, 1};  // 4 + 4 − 1 samples for 4 lags
    std::vector<float> scores(4, 0.0f);
    micleak::accumulate(scores, frame, reference);
    // The window's own mean comes out first, so the match is just short of perfect; the
    // alternating lags correlate negatively and score the same.
    for (const float score : scores) EXPECT_NEAR(score, 0.99f, 0.01f);

    // A constant microphone frame has no energy once its mean is gone: nothing is added.
    std::vector<float> untouched(4, 0.0f);
    micleak::accumulate(untouched, std::vector<float>(4, 0.3f), reference);
    EXPECT_EQ(untouched, std::vector<float>(4, 0.0f));
}

}  // namespace
