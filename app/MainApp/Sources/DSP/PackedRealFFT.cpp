#include "DSP/PackedRealFFT.h"

#include <Vocalbrook/Shared/FFTWPlannerLock.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// FFTW's planner is shared with the speech package's transforms; plans, once made, run on any
// thread.
using vocalbrook::fftwPlannerLock;

struct FloatFree {
    void operator()(float* p) const noexcept { fftwf_free(p); }
};
struct ComplexFree {
    void operator()(fftwf_complex* p) const noexcept { fftwf_free(p); }
};
struct PlanFree {
    void operator()(fftwf_plan_s* plan) const noexcept
    {
        if (!plan) return;
        std::lock_guard guard(fftwPlannerLock());
        fftwf_destroy_plan(plan);
    }
};

}  // namespace

struct PackedRealFFT::Plans {
    std::unique_ptr<float, FloatFree> time;
    std::unique_ptr<fftwf_complex, ComplexFree> frequency;
    std::unique_ptr<fftwf_plan_s, PlanFree> forward;
    std::unique_ptr<fftwf_plan_s, PlanFree> inverse;
};

PackedSpectrum PackedSpectrum::zeros(std::size_t halfCount)
{
    return PackedSpectrum{std::vector<float>(halfCount, 0.0f), std::vector<float>(halfCount, 0.0f)};
}

PackedSpectrum PackedSpectrum::multiplied(const PackedSpectrum& other) const
{
    PackedSpectrum result = zeros(halfCount());
    if (halfCount() == 0) return result;
    result.real[0] = real[0] * other.real[0];
    result.imaginary[0] = imaginary[0] * other.imaginary[0];
    for (std::size_t k = 1; k < halfCount(); ++k) {
        result.real[k] = real[k] * other.real[k] - imaginary[k] * other.imaginary[k];
        result.imaginary[k] = real[k] * other.imaginary[k] + imaginary[k] * other.real[k];
    }
    return result;
}

void PackedSpectrum::accumulateNLMS(const PackedSpectrum& x, const PackedSpectrum& e, float rate, float regularisation)
{
    if (halfCount() == 0) return;
    const float delta = std::max(regularisation, 1e-9f);
    real[0] += rate * x.real[0] * e.real[0] / (delta + x.real[0] * x.real[0]);
    imaginary[0] += rate * x.imaginary[0] * e.imaginary[0] / (delta + x.imaginary[0] * x.imaginary[0]);
    for (std::size_t k = 1; k < halfCount(); ++k) {
        const float xr = x.real[k];
        const float xi = x.imaginary[k];
        const float norm = delta + xr * xr + xi * xi;
        // conj(X)·E = (xr − i·xi)(er + i·ei)
        real[k] += rate * (xr * e.real[k] + xi * e.imaginary[k]) / norm;
        imaginary[k] += rate * (xr * e.imaginary[k] - xi * e.real[k]) / norm;
    }
}

void PackedSpectrum::project(float limit)
{
    if (halfCount() == 0) return;
    float peak = std::max(std::abs(real[0]), std::abs(imaginary[0]));
    for (std::size_t k = 1; k < halfCount(); ++k) {
        peak = std::max(peak, std::sqrt(real[k] * real[k] + imaginary[k] * imaginary[k]));
    }
    if (peak > limit) scale(limit / peak);
}

void PackedSpectrum::scale(float by)
{
    for (float& v : real) v *= by;
    for (float& v : imaginary) v *= by;
}

std::vector<float> PackedSpectrum::splitMagnitudes() const
{
    const std::size_t half = halfCount();
    std::vector<float> magnitudes(half + 1, 0.0f);
    if (half == 0) return magnitudes;
    magnitudes[0] = std::abs(real[0]);
    magnitudes[half] = std::abs(imaginary[0]);
    for (std::size_t k = 1; k < half; ++k) magnitudes[k] = std::sqrt(real[k] * real[k] + imaginary[k] * imaginary[k]);
    return magnitudes;
}

PackedSpectrum PackedSpectrum::scaledPerBin(std::span<const float> gains) const
{
    PackedSpectrum result = *this;
    const std::size_t half = halfCount();
    if (half == 0 || gains.size() < half + 1) return result;
    result.real[0] *= gains[0];
    result.imaginary[0] *= gains[half];
    for (std::size_t k = 1; k < half; ++k) {
        result.real[k] *= gains[k];
        result.imaginary[k] *= gains[k];
    }
    return result;
}

PackedRealFFT::PackedRealFFT(int count, std::unique_ptr<Plans> plans) noexcept : m_count(count), m_plans(std::move(plans)) {}
PackedRealFFT::PackedRealFFT(PackedRealFFT&&) noexcept = default;
PackedRealFFT& PackedRealFFT::operator=(PackedRealFFT&&) noexcept = default;
PackedRealFFT::~PackedRealFFT() = default;

std::optional<PackedRealFFT> PackedRealFFT::make(int count)
{
    if (count < 2 || (count & (count - 1)) != 0) return std::nullopt;
    auto plans = std::make_unique<Plans>();
    plans->time.reset(fftwf_alloc_real(static_cast<std::size_t>(count)));
    plans->frequency.reset(fftwf_alloc_complex(static_cast<std::size_t>(count / 2 + 1)));
    if (!plans->time || !plans->frequency) return std::nullopt;
    {
        std::lock_guard guard(fftwPlannerLock());
        plans->forward.reset(fftwf_plan_dft_r2c_1d(count, plans->time.get(), plans->frequency.get(), FFTW_ESTIMATE));
        plans->inverse.reset(fftwf_plan_dft_c2r_1d(count, plans->frequency.get(), plans->time.get(), FFTW_ESTIMATE));
    }
    if (!plans->forward || !plans->inverse) return std::nullopt;
    return PackedRealFFT(count, std::move(plans));
}

PackedSpectrum PackedRealFFT::forward(std::span<const float> samples)
{
    const std::size_t half = static_cast<std::size_t>(m_count / 2);
    PackedSpectrum spectrum = PackedSpectrum::zeros(half);
    if (samples.size() != static_cast<std::size_t>(m_count)) return spectrum;
    std::copy(samples.begin(), samples.end(), m_plans->time.get());
    fftwf_execute(m_plans->forward.get());
    const fftwf_complex* bins = m_plans->frequency.get();
    spectrum.real[0] = bins[0][0];
    spectrum.imaginary[0] = bins[half][0];
    for (std::size_t k = 1; k < half; ++k) {
        spectrum.real[k] = bins[k][0];
        spectrum.imaginary[k] = bins[k][1];
    }
    return spectrum;
}

std::vector<float> PackedRealFFT::inverse(const PackedSpectrum& spectrum)
{
    const std::size_t half = static_cast<std::size_t>(m_count / 2);
    std::vector<float> samples(static_cast<std::size_t>(m_count), 0.0f);
    if (spectrum.halfCount() != half) return samples;
    fftwf_complex* bins = m_plans->frequency.get();
    bins[0][0] = spectrum.real[0];
    bins[0][1] = 0;
    bins[half][0] = spectrum.imaginary[0];
    bins[half][1] = 0;
    for (std::size_t k = 1; k < half; ++k) {
        bins[k][0] = spectrum.real[k];
        bins[k][1] = spectrum.imaginary[k];
    }
    fftwf_execute(m_plans->inverse.get());  // FFTW's inverse is unnormalised: N·x
    const float scale = 1.0f / static_cast<float>(m_count);
    const float* time = m_plans->time.get();
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = time[i] * scale;
    return samples;
}
