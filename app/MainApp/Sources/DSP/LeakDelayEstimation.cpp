#include "DSP/LeakDelayEstimation.h"

#include <Vocalbrook/Shared/FFTWPlannerLock.h>

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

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

namespace {

// FFTW's planner is shared with every other transform in the process.
using vocalbrook::fftwPlannerLock;

// The smallest 2^a·3^b·5^c of at least `count`: the sizes FFTW transforms fastest.
std::size_t transformSize(std::size_t count)
{
    std::size_t best = std::bit_ceil(std::max<std::size_t>(count, 2));
    for (std::size_t fives = 1; fives < best; fives *= 5) {
        for (std::size_t odd = fives; odd < best; odd *= 3) {
            std::size_t size = odd;
            while (size < count) size *= 2;
            best = std::min(best, size);
        }
    }
    return best;
}

struct DoubleFree {
    void operator()(double* p) const noexcept { fftw_free(p); }
};
struct ComplexFree {
    void operator()(fftw_complex* p) const noexcept { fftw_free(p); }
};
struct PlanFree {
    void operator()(fftw_plan_s* plan) const noexcept
    {
        if (!plan) return;
        std::lock_guard guard(fftwPlannerLock());
        fftw_destroy_plan(plan);
    }
};

}  // namespace

// Every lag's sum of one frame at once: the correlation is the inverse transform of the reference's
// spectrum times the conjugate of the frame's. Double precision keeps each lag's error far below
// its own window's energy, however loud the rest of the reference is.
class FrameCorrelator {
public:
    FrameCorrelator(std::size_t frame, std::size_t lags)
        : m_frame(frame), m_lags(lags), m_size(transformSize(frame + lags - 1)), m_half(m_size / 2 + 1)
    {
        m_time.reset(fftw_alloc_real(m_size));
        m_spectrum.reset(fftw_alloc_complex(m_half));
        m_frameSpectrum.reset(fftw_alloc_complex(m_half));
        if (!m_time || !m_spectrum || !m_frameSpectrum) return;
        const std::lock_guard guard(fftwPlannerLock());
        const int n = static_cast<int>(m_size);
        m_forward.reset(fftw_plan_dft_r2c_1d(n, m_time.get(), m_spectrum.get(), FFTW_ESTIMATE));
        m_inverse.reset(fftw_plan_dft_c2r_1d(n, m_spectrum.get(), m_time.get(), FFTW_ESTIMATE));
    }

    bool ready() const noexcept { return m_forward && m_inverse; }

    // c[k] = Σ_j r[k + j]·m[j] for k < lags; `m` holds `frame` values and `r` frame + lags − 1.
    // The result is N·c (FFTW's inverse is unnormalised) and stays in the time buffer.
    const double* correlate(std::span<const double> m, std::span<const double> r)
    {
        double* time = m_time.get();
        std::fill(std::copy(m.begin(), m.end(), time), time + m_size, 0.0);
        fftw_execute(m_forward.get());
        std::memcpy(m_frameSpectrum.get(), m_spectrum.get(), m_half * sizeof(fftw_complex));
        std::fill(std::copy(r.begin(), r.end(), time), time + m_size, 0.0);
        fftw_execute(m_forward.get());
        fftw_complex* bins = m_spectrum.get();
        const fftw_complex* frameBins = m_frameSpectrum.get();
        for (std::size_t k = 0; k < m_half; ++k) {
            // R·conj(M)
            const double re = bins[k][0] * frameBins[k][0] + bins[k][1] * frameBins[k][1];
            const double im = bins[k][1] * frameBins[k][0] - bins[k][0] * frameBins[k][1];
            bins[k][0] = re;
            bins[k][1] = im;
        }
        fftw_execute(m_inverse.get());
        return time;
    }

    std::size_t size() const noexcept { return m_size; }

    void accumulate(std::span<float> scores, std::span<const float> micFrame, std::span<const float> reference)
    {
        const std::size_t F = micFrame.size();
        const std::size_t K = scores.size();
        if (F == 0 || F != m_frame || K != m_lags || reference.size() < F + K - 1 || !ready()) return;

        m_m.resize(F);
        double micMean = 0;
        for (const float v : micFrame) micMean += v;
        micMean /= static_cast<double>(F);
        double micEnergy = 0;
        for (std::size_t j = 0; j < F; ++j) {
            m_m[j] = static_cast<double>(micFrame[j]) - micMean;
            micEnergy += m_m[j] * m_m[j];
        }
        if (!(micEnergy > 0)) return;

        // The mean comes from the whole window the caller passed, one sample longer than the lags read.
        double refMean = 0;
        for (const float v : reference) refMean += v;
        refMean /= static_cast<double>(reference.size());
        m_r.resize(F + K - 1);
        m_prefix.assign(m_r.size() + 1, 0.0);
        for (std::size_t i = 0; i < m_r.size(); ++i) {
            m_r[i] = static_cast<double>(reference[i]) - refMean;
            m_prefix[i + 1] = m_prefix[i] + m_r[i] * m_r[i];
        }

        const double* c = correlate(m_m, m_r);
        const double norm = std::sqrt(micEnergy) * static_cast<double>(m_size);
        for (std::size_t k = 0; k < K; ++k) {
            const double windowEnergy = m_prefix[k + F] - m_prefix[k];
            if (windowEnergy > 0) scores[k] += static_cast<float>(std::abs(c[k]) / (norm * std::sqrt(windowEnergy)));
        }
    }

private:
    std::size_t m_frame;
    std::size_t m_lags;
    std::size_t m_size;
    std::size_t m_half;
    std::unique_ptr<double, DoubleFree> m_time;
    std::unique_ptr<fftw_complex, ComplexFree> m_spectrum;
    std::unique_ptr<fftw_complex, ComplexFree> m_frameSpectrum;
    std::unique_ptr<fftw_plan_s, PlanFree> m_forward;
    std::unique_ptr<fftw_plan_s, PlanFree> m_inverse;
    std::vector<double> m_m;
    std::vector<double> m_r;
    std::vector<double> m_prefix;
};

// A band-passed track read in windows that only move forward: filtered as it is read, holding
// only what a later window can still need instead of a filtered copy of the whole track.
class FilteredWindows {
public:
    FilteredWindows(std::span<const float> samples, int sampleRate, const MicLeakConfiguration::Band& band)
        : m_samples(samples), m_filter(sampleRate, band)
    {
    }

    // Filtered samples [start, start + count), within the track; `start` never goes back.
    std::span<const float> window(std::size_t start, std::size_t count)
    {
        const std::size_t end = start + count;
        while (m_filtered < end) {
            m_buffer.push_back(m_filter.next(m_samples[m_filtered++]));
        }
        // What lies before `start` is never read again; dropped once it outweighs what is kept.
        const std::size_t dead = start - m_base;
        if (dead > 0 && dead >= m_buffer.size() - dead) {
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(dead));
            m_base = start;
        }
        return std::span<const float>(m_buffer).subspan(start - m_base, count);
    }

private:
    std::span<const float> m_samples;
    BandPassStream m_filter;
    std::vector<float> m_buffer;  // filtered samples from m_base on
    std::size_t m_base = 0;
    std::size_t m_filtered = 0;
};

void accumulate(std::span<float> scores, std::span<const float> micFrame, std::span<const float> reference)
{
    if (micFrame.empty() || scores.empty()) return;
    FrameCorrelator(micFrame.size(), scores.size()).accumulate(scores, micFrame, reference);
}

DelayEstimate estimateLeakDelay(std::span<const float> mic, std::span<const float> app, int sampleRate,
                                std::int64_t priorLagSamples, const MicLeakConfiguration& configuration)
{
    const std::int64_t P = priorLagSamples;
    const DelayEstimate none{P, 0, 0, 0};
    const auto F = static_cast<std::int64_t>(configuration.analysisFrameSeconds * sampleRate);
    const auto R = static_cast<std::int64_t>(configuration.delaySearchRadiusSeconds * sampleRate);
    if (F <= 0 || R <= 0 || static_cast<std::int64_t>(mic.size()) < F || static_cast<std::int64_t>(app.size()) < F) return none;

    // The app track's level first, then both tracks filtered as the frames move along them.
    double appEnergy = 0;
    {
        BandPassStream filter(sampleRate, configuration.analysisBandHz);
        for (const float x : app) {
            const float v = filter.next(x);
            appEnergy += static_cast<double>(v) * v;
        }
    }
    const double appRMS = std::sqrt(appEnergy / static_cast<double>(app.size()));
    const double gate = appRMS * std::pow(10.0, configuration.referenceFloorRelativeDB / 20.0);
    if (!(gate > 0)) return none;

    FilteredWindows micB(mic, sampleRate, configuration.analysisBandHz);
    FilteredWindows appB(app, sampleRate, configuration.analysisBandHz);
    std::vector<float> scores(static_cast<std::size_t>(2 * R + 1), 0.0f);
    FrameCorrelator correlator(static_cast<std::size_t>(F), scores.size());
    const std::int64_t stride = std::max(configuration.delayFrameStride, 1);
    std::int64_t passed = 0;
    std::int64_t used = 0;
    const auto micCount = static_cast<std::int64_t>(mic.size());
    const auto appCount = static_cast<std::int64_t>(app.size());
    for (std::int64_t w = 0; w + F <= micCount; w += F) {
        const std::int64_t a = P + w;
        if (a - R < 0 || a + R + F + 1 > appCount) continue;  // the whole reference window must fit
        const std::span<const float> reference = appB.window(std::size_t(a - R), std::size_t(2 * R + F + 1));
        double frameEnergy = 0;
        for (const float v : reference.subspan(std::size_t(R), std::size_t(F))) frameEnergy += static_cast<double>(v) * v;
        if (!(std::sqrt(frameEnergy / static_cast<double>(F)) > gate)) continue;  // a quiet app carries no leak
        ++passed;
        if (passed % stride != 0) continue;
        correlator.accumulate(scores, micB.window(std::size_t(w), std::size_t(F)), reference);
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
