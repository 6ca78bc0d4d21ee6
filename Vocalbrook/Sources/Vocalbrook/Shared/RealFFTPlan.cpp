#include "RealFFTPlan.h"

#include "FFTWPlannerLock.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>

namespace vocalbrook {

struct RealFFTPlan::Made {};

RealFFTPlan::RealFFTPlan(Made, int n, fftwf_plan_s* plan) noexcept : m_length(n), m_plan(plan) {}

void RealFFTPlan::FreeBuffer::operator()(void* memory) const noexcept
{
    fftwf_free(memory);
}

RealFFTPlan::Samples RealFFTPlan::samples(std::size_t count)
{
    return Samples(static_cast<float*>(fftwf_malloc(sizeof(float) * std::max<std::size_t>(count, 1))));
}

RealFFTPlan::Bins RealFFTPlan::bins(std::size_t count)
{
    return Bins(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * std::max<std::size_t>(count, 1))));
}

std::unique_ptr<const RealFFTPlan> RealFFTPlan::make(int n)
{
    if (n < 1) return nullptr;
    auto input = samples(static_cast<std::size_t>(n));
    auto output = bins(static_cast<std::size_t>(n / 2 + 1));
    if (!input || !output) return nullptr;
    fftwf_plan plan = nullptr;
    {
        const std::lock_guard guard(fftwPlannerLock());
        plan = fftwf_plan_dft_r2c_1d(n, input.get(), output.get(), FFTW_ESTIMATE);
    }
    if (!plan) return nullptr;
    return std::make_unique<const RealFFTPlan>(Made{}, n, plan);
}

RealFFTPlan::~RealFFTPlan()
{
    const std::lock_guard guard(fftwPlannerLock());
    fftwf_destroy_plan(m_plan);
}

void RealFFTPlan::execute(float* input, float (*output)[2]) const
{
    fftwf_execute_dft_r2c(m_plan, input, output);
}

}  // namespace vocalbrook
