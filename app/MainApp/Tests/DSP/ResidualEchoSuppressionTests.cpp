#include "DSP/ResidualEchoSuppression.h"

#include "SyntheticSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using micleak::suppressResidualEcho;

TEST(ResidualEchoSuppression, HannWindowIsPeriodic)
{
    const auto w = micleak::hannWindow(4);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_FLOAT_EQ(w[0], 0.0f);
    EXPECT_FLOAT_EQ(w[1], 0.5f);
    EXPECT_FLOAT_EQ(w[2], 1.0f);
    EXPECT_FLOAT_EQ(w[3], 0.5f);
    EXPECT_TRUE(micleak::hannWindow(0).empty());
}

TEST(ResidualEchoSuppression, ATrackNoLongerThanOneWindowIsReturnedUnchanged)
{
    const auto residual = synthetic::whiteNoise(512, 0.5f, 1);
    const auto echo = synthetic::whiteNoise(512, 0.5f, 2);
    EXPECT_EQ(suppressResidualEcho(residual, echo, {}), residual);
}

TEST(ResidualEchoSuppression, WithoutLeakTheResidualComesBackExceptItsFirstSamples)
{
    // Lengths on and off the hop: the cleaned track is written over the residual as frames finish,
    // so the last, partly covered stretch is where a slip would show.
    for (const std::size_t length : {std::size_t(16000), std::size_t(16077), std::size_t(600)}) {
        SCOPED_TRACE(length);
        const auto residual = synthetic::speechLike(length, 16000, 0.5f, 3);
        const std::vector<float> echo(residual.size(), 0.0f);
        const auto out = suppressResidualEcho(residual, echo, {});
        ASSERT_EQ(out.size(), residual.size());
        // Samples 0 to 5: the summed squared window is at most 1e-6, so they are not normalised.
        const auto window = micleak::hannWindow(512);
        for (std::size_t i = 0; i <= 5; ++i) EXPECT_NEAR(out[i], residual[i] * window[i] * window[i], 1e-6);
        for (std::size_t i = 6; i < out.size(); ++i) ASSERT_NEAR(out[i], residual[i], 1e-4) << i;
    }
}

TEST(ResidualEchoSuppression, LeakAboveAThirdOfTheResidualIsHeldAtTheFloorNeverSilenced)
{
    // The residual is all leak: every bin is attenuated to −18 dB, no further.
    const auto residual = synthetic::whiteNoise(16000, 0.5f, 4);
    const auto out = suppressResidualEcho(residual, residual, {});
    const double ratio = synthetic::energy(out, 1024, 15000) / synthetic::energy(residual, 1024, 15000);
    EXPECT_NEAR(synthetic::decibels(ratio), -18.0, 0.5);

    // Leak at half the residual's level is still more than a third: floored too.
    std::vector<float> half(residual.size());
    for (std::size_t i = 0; i < half.size(); ++i) half[i] = 0.5f * residual[i];
    const auto halved = suppressResidualEcho(residual, half, {});
    EXPECT_NEAR(synthetic::decibels(synthetic::energy(halved, 1024, 15000) / synthetic::energy(residual, 1024, 15000)), -18.0, 0.5);
}

}  // namespace
