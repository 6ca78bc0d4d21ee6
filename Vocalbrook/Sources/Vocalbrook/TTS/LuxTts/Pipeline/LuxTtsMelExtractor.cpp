#include "Vocalbrook/TTS/LuxTts/Pipeline/LuxTtsMelExtractor.h"

#include <Vocalbrook/Shared/FFTWPlannerLock.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vocalbrook {

namespace {

struct SharedTables {
    std::vector<float> hannWindow;
    std::vector<float> melFilterbankFlat;  // filter m, bin k at m·513 + k
};

const SharedTables& sharedTables()
{
    static const SharedTables tables{
        LuxTtsMelExtractor::periodicHannWindow(LuxTtsMelExtractor::nFFT),
        LuxTtsMelExtractor::htkMelFilterbank(LuxTtsMelExtractor::nFFT, LuxTtsMelExtractor::nMels,
                                             LuxTtsMelExtractor::sampleRate)};
    return tables;
}

struct FftwFree {
    void operator()(void* memory) const noexcept { fftw_free(memory); }
};

}  // namespace

struct LuxTtsMelExtractor::Plan {
    // Double precision: quiet channels of a loud frame keep their digits through the logarithm.
    std::unique_ptr<double, FftwFree> frame{static_cast<double*>(fftw_malloc(sizeof(double) * nFFT))};
    std::unique_ptr<fftw_complex, FftwFree> spectrum{
        static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * bins))};
    fftw_plan plan = nullptr;

    Plan()
    {
        if (!frame || !spectrum) return;
        const std::lock_guard guard(fftwPlannerLock());
        plan = fftw_plan_dft_r2c_1d(nFFT, frame.get(), spectrum.get(), FFTW_ESTIMATE);
    }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
    ~Plan()
    {
        if (plan == nullptr) return;
        const std::lock_guard guard(fftwPlannerLock());
        fftw_destroy_plan(plan);
    }
};

LuxTtsMelExtractor::LuxTtsMelExtractor() : m_plan(std::make_unique<Plan>())
{
    static_cast<void>(sharedTables());
}

LuxTtsMelExtractor::~LuxTtsMelExtractor() = default;

std::vector<float> LuxTtsMelExtractor::periodicHannWindow(int length)
{
    std::vector<float> window(static_cast<std::size_t>(std::max(length, 0)));
    const float n = static_cast<float>(length);
    for (std::size_t i = 0; i < window.size(); ++i) {
        window[i] = 0.5F * (1.0F - std::cos(static_cast<float>(i) * 6.283185F / n));
    }
    return window;
}

std::vector<float> LuxTtsMelExtractor::htkMelFilterbank(int fftSize, int melCount, int rate)
{
    const int binCount = fftSize / 2 + 1;
    const double nyquist = static_cast<double>(rate) / 2.0;
    const double melMax = 2595.0 * std::log10(1.0 + nyquist / 700.0);
    std::vector<double> hertz(static_cast<std::size_t>(melCount + 2));
    for (std::size_t i = 0; i < hertz.size(); ++i) {
        const double mel = melMax * static_cast<double>(i) / static_cast<double>(melCount + 1);
        hertz[i] = 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
    }
    std::vector<float> bank(static_cast<std::size_t>(melCount) * static_cast<std::size_t>(binCount), 0.0F);
    for (int m = 0; m < melCount; ++m) {
        const double left = hertz[static_cast<std::size_t>(m)];
        const double centre = hertz[static_cast<std::size_t>(m) + 1];
        const double right = hertz[static_cast<std::size_t>(m) + 2];
        for (int k = 0; k < binCount; ++k) {
            const double frequency = nyquist * static_cast<double>(k) / static_cast<double>(binCount - 1);
            const double rising = (frequency - left) / (centre - left);
            const double falling = (right - frequency) / (right - centre);
            const double weight = std::max(0.0, std::min(rising, falling));
            bank[static_cast<std::size_t>(m) * static_cast<std::size_t>(binCount) + static_cast<std::size_t>(k)] =
                static_cast<float>(weight);
        }
    }
    return bank;
}

std::vector<std::vector<float>> LuxTtsMelExtractor::extract(std::span<const float> audio)
{
    const auto n = static_cast<std::int64_t>(audio.size());
    if (n < nFFT / 8 || m_plan->plan == nullptr) return {};

    // Reflect without repeating the edge sample; a signal shorter than the pad clamps its index.
    constexpr std::int64_t pad = nFFT / 2;
    std::vector<float> extended(static_cast<std::size_t>(n + nFFT));
    for (std::int64_t k = 0; k < pad; ++k) {
        extended[static_cast<std::size_t>(k)] = audio[static_cast<std::size_t>(std::min(pad - k, n - 1))];
        extended[static_cast<std::size_t>(pad + n + k)] = audio[static_cast<std::size_t>(std::max(n - 2 - k, std::int64_t{0}))];
    }
    std::copy(audio.begin(), audio.end(), extended.begin() + pad);

    const SharedTables& tables = sharedTables();
    const std::int64_t frames = frameCount(n);
    std::vector<std::vector<float>> result;
    result.reserve(static_cast<std::size_t>(frames));
    std::vector<double> magnitudes(bins);
    double* frame = m_plan->frame.get();
    const fftw_complex* spectrum = m_plan->spectrum.get();
    for (std::int64_t t = 0; t < frames; ++t) {
        const float* source = extended.data() + t * hop;
        for (int i = 0; i < nFFT; ++i) {
            frame[i] = static_cast<double>(source[i]) * static_cast<double>(tables.hannWindow[static_cast<std::size_t>(i)]);
        }
        fftw_execute(m_plan->plan);
        for (int k = 0; k < bins; ++k) {
            const double re = spectrum[k][0];
            const double im = spectrum[k][1];
            magnitudes[static_cast<std::size_t>(k)] = std::sqrt(re * re + im * im);
        }
        std::vector<float> mel(nMels);
        for (int m = 0; m < nMels; ++m) {
            const float* filter = tables.melFilterbankFlat.data() + static_cast<std::ptrdiff_t>(m) * bins;
            double sum = 0.0;
            for (int k = 0; k < bins; ++k) sum += static_cast<double>(filter[k]) * magnitudes[static_cast<std::size_t>(k)];
            const double floored = std::max(sum, static_cast<double>(LuxTtsConstants::logMelFloor));
            mel[static_cast<std::size_t>(m)] = static_cast<float>(std::log(floored));
        }
        result.push_back(std::move(mel));
    }
    return result;
}

}  // namespace vocalbrook
