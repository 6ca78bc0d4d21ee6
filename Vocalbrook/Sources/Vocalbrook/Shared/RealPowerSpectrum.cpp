#include "RealPowerSpectrum.h"

#include "FFTWPlannerLock.h"

#include <fftw3.h>

#include <algorithm>

namespace vocalbrook {

RealPowerSpectrum::RealPowerSpectrum(std::size_t n) : m_length(n)
{
    if (n < 2) return;
    // The plan is made on buffers of its own; calls transform in theirs, allocated by FFTW with
    // the same alignment.
    auto* input = static_cast<double*>(fftw_malloc(sizeof(double) * n));
    auto* output = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
    if (input && output) {
        const std::lock_guard guard(fftwPlannerLock());
        m_plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), input, output, FFTW_ESTIMATE);
    }
    fftw_free(input);
    fftw_free(output);
}

RealPowerSpectrum::~RealPowerSpectrum()
{
    if (!m_plan) return;
    const std::lock_guard guard(fftwPlannerLock());
    fftw_destroy_plan(static_cast<fftw_plan>(m_plan));
}

RealPowerSpectrum::Scratch::Scratch(const RealPowerSpectrum& transform)
    : m_input(static_cast<double*>(fftw_malloc(sizeof(double) * std::max<std::size_t>(transform.m_length, 1)))),
      m_output(fftw_malloc(sizeof(fftw_complex) * (transform.m_length / 2 + 1)))
{
}

RealPowerSpectrum::Scratch::~Scratch()
{
    fftw_free(m_input);
    fftw_free(m_output);
}

void RealPowerSpectrum::power(std::span<const double> frame, Scratch& scratch, std::span<double> power) const
{
    if (!m_plan || !scratch.m_input || !scratch.m_output) {
        std::fill(power.begin(), power.end(), 0.0);
        return;
    }
    const std::size_t used = std::min(frame.size(), m_length);
    std::copy_n(frame.begin(), used, scratch.m_input);
    std::fill(scratch.m_input + used, scratch.m_input + m_length, 0.0);
    auto* spectrum = static_cast<fftw_complex*>(scratch.m_output);
    fftw_execute_dft_r2c(static_cast<fftw_plan>(m_plan), scratch.m_input, spectrum);
    const std::size_t bins = std::min(power.size(), m_length / 2 + 1);
    for (std::size_t k = 0; k < bins; ++k) power[k] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
    std::fill(power.begin() + static_cast<std::ptrdiff_t>(bins), power.end(), 0.0);
}

}  // namespace vocalbrook
