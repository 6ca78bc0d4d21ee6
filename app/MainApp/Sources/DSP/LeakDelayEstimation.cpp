#include "DSP/LeakDelayEstimation.h"

#include <Vocalbrook/Shared/FFTWPlannerLock.h>

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sched.h>
#include <thread>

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
// only what a later window can still need instead of a filtered copy of the whole track. It may
// start part-way along the track with the filter's state as it was there.
class FilteredWindows {
public:
    FilteredWindows(std::span<const float> samples, const BandPassStream& filter, std::size_t from)
        : m_samples(samples), m_filter(filter), m_base(from), m_filtered(from)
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

namespace {

// The processors this thread may run on.
std::size_t processors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return static_cast<std::size_t>(CPU_COUNT(&allowed));
    return std::thread::hardware_concurrency();
}

// The frames are searched in stretches of this many, each from the filter states saved where it
// begins, so the stretches can run on several threads and still see exactly the filtered samples
// one pass along the tracks gives.
constexpr std::int64_t stretchFrames = 256;

// The filter's state just before each of `positions` (ascending), after one pass from the start;
// `visit` sees every filtered sample in order.
template <class Visit>
std::vector<BandPassStream> statesAt(std::span<const float> samples, BandPassStream filter,
                                     std::span<const std::size_t> positions, Visit&& visit)
{
    std::vector<BandPassStream> states;
    states.reserve(positions.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        while (next < positions.size() && positions[next] == i) {
            states.push_back(filter);
            ++next;
        }
        visit(i, filter.next(samples[i]));
    }
    while (next++ < positions.size()) states.push_back(filter);
    return states;
}

}  // namespace

void accumulate(std::span<float> scores, std::span<const float> micFrame, std::span<const float> reference)
{
    if (micFrame.empty() || scores.empty()) return;
    FrameCorrelator(micFrame.size(), scores.size()).accumulate(scores, micFrame, reference);
}

DelayEstimate estimateLeakDelay(std::span<const float> mic, std::span<const float> app, int sampleRate,
                                std::int64_t priorLagSamples, const MicLeakConfiguration& configuration, int workers)
{
    const std::int64_t P = priorLagSamples;
    const DelayEstimate none{P, 0, 0, 0};
    const auto F = static_cast<std::int64_t>(configuration.analysisFrameSeconds * sampleRate);
    const auto R = static_cast<std::int64_t>(configuration.delaySearchRadiusSeconds * sampleRate);
    if (F <= 0 || R <= 0 || static_cast<std::int64_t>(mic.size()) < F || static_cast<std::int64_t>(app.size()) < F) return none;

    const auto micCount = static_cast<std::int64_t>(mic.size());
    const auto appCount = static_cast<std::int64_t>(app.size());
    const std::int64_t frames = micCount / F;
    const std::int64_t stretches = (frames + stretchFrames - 1) / stretchFrames;
    // Where each stretch's first microphone frame and first reference window begin.
    std::vector<std::size_t> micStarts;
    std::vector<std::size_t> appStarts;
    for (std::int64_t s = 0; s < stretches; ++s) {
        const std::int64_t w = s * stretchFrames * F;
        micStarts.push_back(static_cast<std::size_t>(w));
        appStarts.push_back(static_cast<std::size_t>(std::max<std::int64_t>(P + w - R, 0)));
    }

    // One pass along each track, side by side: the microphone's for its filter states, the app's
    // for those, its level and each frame's reference energy.
    const BandPassStream fresh(sampleRate, configuration.analysisBandHz);
    auto micPass = std::async(std::launch::async, [&] {
        return statesAt(mic.first(micStarts.back() + 1), fresh, micStarts, [](std::size_t, float) {});
    });
    double appEnergy = 0;
    std::vector<double> frameEnergy(static_cast<std::size_t>(frames), 0.0);
    // App sample i lies in frame (i − P) / F's reference, (i − P) % F samples in.
    std::int64_t ahead = P;  // samples still to go before frame 0's
    std::int64_t frame = P < 0 ? -P / F : 0;
    std::int64_t into = P < 0 ? -P % F : 0;
    const std::vector<BandPassStream> appStates = statesAt(app, fresh, appStarts, [&](std::size_t, float v) {
        const double energy = static_cast<double>(v) * v;
        appEnergy += energy;
        if (ahead > 0) {
            --ahead;
        } else if (frame < frames) {
            frameEnergy[static_cast<std::size_t>(frame)] += energy;
            if (++into == F) {
                into = 0;
                ++frame;
            }
        }
    });
    const std::vector<BandPassStream> micStates = micPass.get();
    const double appRMS = std::sqrt(appEnergy / static_cast<double>(app.size()));
    const double gate = appRMS * std::pow(10.0, configuration.referenceFloorRelativeDB / 20.0);
    if (!(gate > 0)) return none;

    // The frames to correlate, in order: the whole reference window must fit, a quiet app carries
    // no leak, and only every stride-th frame through the gate is taken.
    const std::int64_t stride = std::max(configuration.delayFrameStride, 1);
    std::vector<std::vector<std::int64_t>> chosen(static_cast<std::size_t>(stretches));
    std::int64_t passed = 0;
    std::int64_t used = 0;
    for (std::int64_t j = 0; j < frames; ++j) {
        const std::int64_t a = P + j * F;
        if (a - R < 0 || a + R + F + 1 > appCount) continue;
        if (!(std::sqrt(frameEnergy[static_cast<std::size_t>(j)] / static_cast<double>(F)) > gate)) continue;
        ++passed;
        if (passed % stride != 0) continue;
        chosen[static_cast<std::size_t>(j / stretchFrames)].push_back(j);
        ++used;
    }
    if (used < configuration.minDelayFrames) return DelayEstimate{P, used, 0, 0};

    // Each stretch gives every chosen frame's scores; they are added in frame order, so the sums
    // are the same however many threads worked them out.
    const auto K = static_cast<std::size_t>(2 * R + 1);
    std::vector<float> scores(K, 0.0f);
    const auto correlateStretch = [&](std::size_t s, FrameCorrelator& correlator) {
        std::vector<float> contributions(chosen[s].size() * K, 0.0f);
        FilteredWindows micB(mic, micStates[s], micStarts[s]);
        FilteredWindows appB(app, appStates[s], appStarts[s]);
        for (std::size_t n = 0; n < chosen[s].size(); ++n) {
            const std::int64_t w = chosen[s][n] * F;
            const std::span<const float> reference = appB.window(std::size_t(P + w - R), std::size_t(2 * R + F + 1));
            correlator.accumulate(std::span<float>(contributions).subspan(n * K, K), micB.window(std::size_t(w), std::size_t(F)),
                                  reference);
        }
        return contributions;
    };
    const auto fold = [&](const std::vector<float>& contributions) {
        for (std::size_t f = 0; f < contributions.size(); f += K) {
            for (std::size_t k = 0; k < K; ++k) scores[k] += contributions[f + k];
        }
    };
    std::vector<std::size_t> busy;  // the stretches with frames to correlate
    for (std::size_t s = 0; s < chosen.size(); ++s) {
        if (!chosen[s].empty()) busy.push_back(s);
    }
    const std::size_t wanted = workers > 0 ? static_cast<std::size_t>(workers) : std::clamp<std::size_t>(processors(), 1, 8);
    const std::size_t threads = std::min(busy.size(), wanted);
    if (threads <= 1) {
        FrameCorrelator correlator(static_cast<std::size_t>(F), K);
        for (const std::size_t s : busy) fold(correlateStretch(s, correlator));
    } else {
        // Workers take stretches in order and stay at most two rounds ahead of the sums, so only
        // a few stretches' scores are held at once.
        std::mutex lock;
        std::condition_variable changed;
        std::size_t next = 0;
        std::size_t folded = 0;
        std::vector<std::optional<std::vector<float>>> results(busy.size());
        std::exception_ptr failure;
        {
            std::vector<std::jthread> pool;
            for (std::size_t t = 0; t < threads; ++t) {
                pool.emplace_back([&] {
                    FrameCorrelator correlator(static_cast<std::size_t>(F), K);
                    for (;;) {
                        std::size_t mine = 0;
                        {
                            std::unique_lock hold(lock);
                            changed.wait(hold, [&] { return failure || next >= busy.size() || next < folded + 2 * threads; });
                            if (failure || next >= busy.size()) return;
                            mine = next++;
                        }
                        try {
                            auto result = correlateStretch(busy[mine], correlator);
                            const std::lock_guard hold(lock);
                            results[mine] = std::move(result);
                        } catch (...) {
                            const std::lock_guard hold(lock);
                            failure = std::current_exception();
                        }
                        changed.notify_all();
                    }
                });
            }
            for (std::size_t n = 0; n < busy.size(); ++n) {
                std::vector<float> result;
                {
                    std::unique_lock hold(lock);
                    changed.wait(hold, [&] { return failure || results[n].has_value(); });
                    if (failure) break;
                    result = std::move(*results[n]);
                    results[n].reset();
                    folded = n + 1;
                }
                changed.notify_all();
                fold(result);
            }
        }
        if (failure) std::rethrow_exception(failure);
    }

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
