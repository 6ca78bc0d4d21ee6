#include "DSP/PackedRealFFT.h"

#include "SyntheticSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace {

std::vector<std::complex<double>> naiveDFT(std::span<const float> x)
{
    const std::size_t n = x.size();
    std::vector<std::complex<double>> bins(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        for (std::size_t t = 0; t < n; ++t) bins[k] += static_cast<double>(x[t]) * std::polar(1.0, -2 * M_PI * double(k * t) / double(n));
    }
    return bins;
}

TEST(PackedRealFFT, ForwardIsThePlainDFTInThePackedLayoutAndInverseUndoesIt)
{
    for (const int n : {4, 16, 512, 4096}) {
        SCOPED_TRACE(n);
        auto fft = PackedRealFFT::make(n);
        ASSERT_TRUE(fft);
        const std::vector<float> x = synthetic::whiteNoise(static_cast<std::size_t>(n), 1.0f, 7);
        const PackedSpectrum spectrum = fft->forward(x);
        const auto expected = naiveDFT(x);
        ASSERT_EQ(spectrum.halfCount(), static_cast<std::size_t>(n / 2));
        const double tolerance = 1e-4 * n;
        EXPECT_NEAR(spectrum.real[0], expected[0].real(), tolerance);
        EXPECT_NEAR(spectrum.imaginary[0], expected[std::size_t(n / 2)].real(), tolerance);  // Nyquist
        for (std::size_t k = 1; k < std::size_t(n / 2); ++k) {
            EXPECT_NEAR(spectrum.real[k], expected[k].real(), tolerance);
            EXPECT_NEAR(spectrum.imaginary[k], expected[k].imag(), tolerance);
        }
        const std::vector<float> back = fft->inverse(spectrum);
        for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(back[i], x[i], 1e-5);
    }
}

TEST(PackedRealFFT, RefusesLengthsThatAreNoPowerOfTwo)
{
    for (const int n : {0, 1, 3, 6, 1000}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(PackedRealFFT::make(n));
    }
}

TEST(PackedSpectrum, BinArithmetic)
{
    // DC 2, Nyquist −3, bin 1 = 1 + 2i.
    PackedSpectrum a{{2, 1}, {-3, 2}};
    PackedSpectrum b{{4, 3}, {5, -1}};
    const PackedSpectrum product = a.multiplied(b);
    EXPECT_EQ(product.real, (std::vector<float>{8, 5}));        // DC real; (1+2i)(3−i) = 5 + 5i
    EXPECT_EQ(product.imaginary, (std::vector<float>{-15, 5}));  // Nyquist real
    EXPECT_EQ(a.splitMagnitudes(), (std::vector<float>{2, std::sqrt(5.0f), 3}));

    const float gains[] = {0.5f, 2.0f, 10.0f};
    const PackedSpectrum scaled = a.scaledPerBin(gains);
    EXPECT_EQ(scaled.real, (std::vector<float>{1, 2}));
    EXPECT_EQ(scaled.imaginary, (std::vector<float>{-30, 4}));
}

TEST(PackedSpectrum, ProjectScalesTheWholeFilterSoItsLargestBinIsTheLimit)
{
    PackedSpectrum w{{1, 6, 0}, {-2, 8, 3}};  // bin 1 has magnitude 10
    w.project(8.0f);
    EXPECT_FLOAT_EQ(w.real[1], 4.8f);
    EXPECT_FLOAT_EQ(w.imaginary[1], 6.4f);
    EXPECT_FLOAT_EQ(w.real[0], 0.8f);
    EXPECT_FLOAT_EQ(w.splitMagnitudes()[1], 8.0f);

    PackedSpectrum within{{1, 3}, {2, 4}};
    const PackedSpectrum before = within;
    within.project(8.0f);
    EXPECT_EQ(within, before);
}

TEST(PackedSpectrum, NLMSStepMovesTheFilterTowardsTheErrorOverTheReference)
{
    // With one real DC bin: W += μ·X·E / (δ + X²).
    PackedSpectrum w = PackedSpectrum::zeros(2);
    const PackedSpectrum x{{2, 1}, {0, 0}};
    const PackedSpectrum e{{4, 0}, {0, 0}};
    w.accumulateNLMS(x, e, 0.5f, 0.0f);  // δ below 1e-9 is raised to 1e-9
    EXPECT_NEAR(w.real[0], 0.5 * 2 * 4 / 4.0, 1e-6);
    // Complex bin: conj(X)·E / |X|² with X = 1, E = 0: no change.
    EXPECT_EQ(w.real[1], 0.0f);
}

}  // namespace
