#include "DSP/LeakDelayEstimation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace micleak {

namespace {

constexpr double twoPi = 6.283185307179586;
constexpr double qDivisor = 1.4142;  // the filter's own constant, not √2 to full precision

struct SectionBase {
    double cosW;
    double alpha;
    double a0;
};

SectionBase section(double cornerHz, int sampleRate)
{
    const double w = twoPi * cornerHz / sampleRate;
    const double alpha = std::sin(w) / qDivisor;
    return {std::cos(w), alpha, 1 + alpha};
}

float meanOf(std::span<const float> x)
{
    if (x.empty()) return 0;
    double sum = 0;
    for (const float v : x) sum += v;
    return static_cast<float>(sum / static_cast<double>(x.size()));
}

}  // namespace

std::vector<float> Biquad::applied(std::span<const float> input) const
{
    std::vector<float> output(input.size());
    BiquadState state;
    for (std::size_t n = 0; n < input.size(); ++n) output[n] = state.step(*this, input[n]);
    return output;
}

Biquad highPass(double cornerHz, int sampleRate)
{
    const auto [c, alpha, a0] = section(cornerHz, sampleRate);
    return Biquad{static_cast<float>((1 + c) / 2 / a0), static_cast<float>(-(1 + c) / a0), static_cast<float>((1 + c) / 2 / a0),
                  static_cast<float>(-2 * c / a0), static_cast<float>((1 - alpha) / a0)};
}

Biquad lowPass(double cornerHz, int sampleRate)
{
    const auto [c, alpha, a0] = section(cornerHz, sampleRate);
    return Biquad{static_cast<float>((1 - c) / 2 / a0), static_cast<float>((1 - c) / a0), static_cast<float>((1 - c) / 2 / a0),
                  static_cast<float>(-2 * c / a0), static_cast<float>((1 - alpha) / a0)};
}

BandPassStream::BandPassStream(int sampleRate, const MicLeakConfiguration::Band& band)
    : m_high(highPass(band.lowerBound, sampleRate)), m_low(lowPass(std::min(band.upperBound, 0.99 * sampleRate / 2), sampleRate))
{
}

std::vector<float> bandPassed(std::span<const float> samples, int sampleRate, const MicLeakConfiguration::Band& band)
{
    // Both sections in one pass: no whole-track intermediate.
    BandPassStream filter(sampleRate, band);
    std::vector<float> output(samples.size());
    for (std::size_t n = 0; n < samples.size(); ++n) output[n] = filter.next(samples[n]);
    return output;
}

void accumulate(std::span<float> scores, std::span<const float> micFrame, std::span<const float> reference)
{
    const std::size_t F = micFrame.size();
    const std::size_t K = scores.size();
    if (F == 0 || reference.size() < F + K - 1) return;

    std::vector<float> m(micFrame.begin(), micFrame.end());
    const float micMean = meanOf(m);
    float micEnergy = 0;
    for (float& v : m) {
        v -= micMean;
        micEnergy += v * v;
    }
    if (!(micEnergy > 0)) return;

    // The mean comes from the whole window the caller passed, one sample longer than the lags read.
    const float refMean = meanOf(reference);
    std::vector<float> r(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(F + K - 1));
    for (float& v : r) v -= refMean;

    // c[k] = Σ_j r[k + j]·m[j], summed over j in increasing order for every k. Eight lags at a
    // time are summed side by side in registers (the compiler turns the lanes into vector
    // instructions); each lag's sum keeps its order, so the scores do not change.
    std::vector<float> c(K, 0.0f);
    constexpr std::size_t lanes = 8;
    std::size_t k0 = 0;
    for (; k0 + lanes <= K; k0 += lanes) {
        std::array<float, lanes> sum{};
        const float* rk = r.data() + k0;
        for (std::size_t j = 0; j < F; ++j) {
            const float mj = m[j];
            for (std::size_t l = 0; l < lanes; ++l) sum[l] += rk[j + l] * mj;
        }
        std::copy(sum.begin(), sum.end(), c.begin() + static_cast<std::ptrdiff_t>(k0));
    }
    for (; k0 < K; ++k0) {
        for (std::size_t j = 0; j < F; ++j) c[k0] += r[k0 + j] * m[j];
    }
    std::vector<double> prefix(r.size() + 1, 0.0);
    for (std::size_t i = 0; i < r.size(); ++i) prefix[i + 1] = prefix[i] + static_cast<double>(r[i]) * r[i];

    const float micNorm = std::sqrt(micEnergy);
    for (std::size_t k = 0; k < K; ++k) {
        const auto windowEnergy = static_cast<float>(prefix[k + F] - prefix[k]);
        if (windowEnergy > 0) scores[k] += std::abs(c[k]) / (micNorm * std::sqrt(windowEnergy));
    }
}

DelayEstimate estimateLeakDelay(std::span<const float> mic, std::span<const float> app, int sampleRate,
                                std::int64_t priorLagSamples, const MicLeakConfiguration& configuration)
{
    const std::int64_t P = priorLagSamples;
    const DelayEstimate none{P, 0, 0, 0};
    const auto F = static_cast<std::int64_t>(configuration.analysisFrameSeconds * sampleRate);
    const auto R = static_cast<std::int64_t>(configuration.delaySearchRadiusSeconds * sampleRate);
    if (F <= 0 || R <= 0 || static_cast<std::int64_t>(mic.size()) < F || static_cast<std::int64_t>(app.size()) < F) return none;

    const std::vector<float> micB = bandPassed(mic, sampleRate, configuration.analysisBandHz);
    const std::vector<float> appB = bandPassed(app, sampleRate, configuration.analysisBandHz);

    double appEnergy = 0;
    for (const float v : appB) appEnergy += static_cast<double>(v) * v;
    const double appRMS = std::sqrt(appEnergy / static_cast<double>(appB.size()));
    const double gate = appRMS * std::pow(10.0, configuration.referenceFloorRelativeDB / 20.0);
    if (!(gate > 0)) return none;

    std::vector<float> scores(static_cast<std::size_t>(2 * R + 1), 0.0f);
    const std::int64_t stride = std::max(configuration.delayFrameStride, 1);
    std::int64_t passed = 0;
    std::int64_t used = 0;
    const auto micCount = static_cast<std::int64_t>(micB.size());
    const auto appCount = static_cast<std::int64_t>(appB.size());
    for (std::int64_t w = 0; w + F <= micCount; w += F) {
        const std::int64_t a = P + w;
        if (a - R < 0 || a + R + F + 1 > appCount) continue;  // the whole reference window must fit
        double frameEnergy = 0;
        for (std::int64_t i = a; i < a + F; ++i) frameEnergy += static_cast<double>(appB[std::size_t(i)]) * appB[std::size_t(i)];
        if (!(std::sqrt(frameEnergy / static_cast<double>(F)) > gate)) continue;  // a quiet app carries no leak
        ++passed;
        if (passed % stride != 0) continue;
        accumulate(scores, std::span<const float>(micB).subspan(std::size_t(w), std::size_t(F)),
                   std::span<const float>(appB).subspan(std::size_t(a - R), std::size_t(2 * R + F + 1)));
        ++used;
    }
    if (used < configuration.minDelayFrames) return DelayEstimate{P, used, 0, 0};

    const auto bestIt = std::max_element(scores.begin(), scores.end());  // the first of equal maxima
    const auto best = static_cast<std::int64_t>(bestIt - scores.begin());
    std::vector<float> sorted = scores;
    std::nth_element(sorted.begin(), sorted.begin() + R, sorted.end());
    const float median = sorted[std::size_t(R)];

    DelayEstimate estimate;
    estimate.lagSamples = best + P - R;
    estimate.framesUsed = used;
    estimate.confidence = median > 0 ? *bestIt / median : 0;
    estimate.peakCorrelation = *bestIt / static_cast<float>(used);
    return estimate;
}

}  // namespace micleak
