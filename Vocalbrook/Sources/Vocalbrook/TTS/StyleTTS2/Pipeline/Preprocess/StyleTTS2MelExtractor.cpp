#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.h"

#include "Vocalbrook/Shared/RealFFTPlan.h"
#include "Vocalbrook/TTS/StyleTTS2/StyleTTS2Constants.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>

namespace vocalbrook {

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate,
                                             float mean, float std, float logEpsilon)
    : m_nFFT(nFFT),
      m_winLength(winLength),
      m_hopLength(hopLength),
      m_nMels(nMels),
      m_mean(mean),
      m_std(std),
      m_logEps(logEpsilon),
      m_nFreqBins(nFFT / 2 + 1),
      m_window(hannWindowPadded(winLength, nFFT)),
      m_melFilterbankFlat(htkMelFilterbank(nMels, nFFT, filterSampleRate, 0.0F,
                                           static_cast<float>(filterSampleRate) * 0.5F)),
      m_plan(RealFFTPlan::make(nFFT))
{
}

StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;

std::unique_ptr<StyleTTS2MelExtractor> StyleTTS2MelExtractor::makeDefault()
{
    namespace C = StyleTTS2Constants;
    return std::make_unique<StyleTTS2MelExtractor>(C::melNFFT, C::melWinLength, C::melHopLength, C::melNMels,
                                                   C::melFilterSampleRate, C::melLogMean, C::melLogStd,
                                                   C::melLogEpsilon);
}

std::vector<float> StyleTTS2MelExtractor::hannWindowPadded(int winLength, int nFFT)
{
    std::vector<float> window(static_cast<std::size_t>(std::max(nFFT, 0)), 0.0F);
    const int offset = (nFFT - winLength) / 2;
    // One unit below the float nearest 2π, and a periodic window (divided by winLength): the
    // window the reference encoder was trained with.
    constexpr float twoPi = 6.283185F;
    for (int i = 0; i < winLength; ++i) {
        const float phase = static_cast<float>(i) * twoPi / static_cast<float>(winLength);
        window[static_cast<std::size_t>(offset + i)] = 0.5F * (1.0F - std::cos(phase));
    }
    return window;
}

std::vector<float> StyleTTS2MelExtractor::htkMelFilterbank(int nMels, int nFFT, int sampleRate, float fMin, float fMax)
{
    const int bins = nFFT / 2 + 1;
    const float binWidth = static_cast<float>(sampleRate) / static_cast<float>(nFFT);
    const auto toMel = [](float f) { return 2595.0F * std::log10(1.0F + f / 700.0F); };
    const auto toHz = [](float m) { return 700.0F * (std::pow(10.0F, m / 2595.0F) - 1.0F); };
    const float melMin = toMel(fMin);
    const float melMax = toMel(fMax);
    std::vector<float> edges(static_cast<std::size_t>(nMels + 2));
    for (int i = 0; i < nMels + 2; ++i) {
        const float m = melMin + (melMax - melMin) * (static_cast<float>(i) / static_cast<float>(nMels + 1));
        edges[static_cast<std::size_t>(i)] = toHz(m);
    }
    std::vector<float> bank(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(bins), 0.0F);
    for (int k = 0; k < nMels; ++k) {
        const float lower = edges[static_cast<std::size_t>(k)];
        const float centre = edges[static_cast<std::size_t>(k + 1)];
        const float upper = edges[static_cast<std::size_t>(k + 2)];
        for (int j = 0; j < bins; ++j) {
            const float f = binWidth * static_cast<float>(j);
            float weight = 0.0F;
            if (f < lower || f > upper) {
                weight = 0.0F;
            } else if (f <= centre) {
                weight = centre - lower > 0.0F ? (f - lower) / (centre - lower) : 0.0F;
            } else {
                weight = upper - centre > 0.0F ? (upper - f) / (upper - centre) : 0.0F;
            }
            bank[static_cast<std::size_t>(k) * static_cast<std::size_t>(bins) + static_cast<std::size_t>(j)]
                = std::max(weight, 0.0F);
        }
    }
    return bank;
}

std::vector<float> StyleTTS2MelExtractor::reflectPad(std::span<const float> x, std::int64_t pad)
{
    if (pad <= 0) return {x.begin(), x.end()};
    const auto n = static_cast<std::int64_t>(x.size());
    if (n == 0) return std::vector<float>(static_cast<std::size_t>(2 * pad), 0.0F);
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(n + 2 * pad));
    for (std::int64_t k = 0; k < pad; ++k) out.push_back(x[static_cast<std::size_t>(std::min(n - 1, pad - k))]);
    out.insert(out.end(), x.begin(), x.end());
    for (std::int64_t m = 0; m < pad; ++m) {
        out.push_back(x[static_cast<std::size_t>(std::max<std::int64_t>(0, n - 2 - m))]);
    }
    return out;
}

StyleTTS2MelExtractor::Spectrogram StyleTTS2MelExtractor::compute(std::span<const float> audio) const
{
    const std::vector<float> padded = reflectPad(audio, m_nFFT / 2);
    const auto length = static_cast<std::int64_t>(padded.size());
    Spectrogram result;
    if (length < m_nFFT) return result;
    const std::int64_t frames = (length - m_nFFT) / m_hopLength + 1;
    result.frames = frames;
    result.mel.assign(static_cast<std::size_t>(m_nMels * frames), 0.0F);

    const auto n = static_cast<std::size_t>(m_nFFT);
    const auto bins = static_cast<std::size_t>(m_nFreqBins);
    auto frame = RealFFTPlan::samples(n);
    auto spectrum = RealFFTPlan::bins(bins);
    // Every frame's power, one row a frame, then all bands of all frames in one product: one
    // call into BLAS instead of one a frame.
    std::vector<float> power(static_cast<std::size_t>(frames) * bins, 0.0F);
    for (std::int64_t j = 0; j < frames && m_plan && frame && spectrum; ++j) {
        const float* start = padded.data() + j * m_hopLength;
        for (std::size_t i = 0; i < n; ++i) frame[i] = start[i] * m_window[i];
        m_plan->execute(frame.get(), spectrum.get());
        float* row = power.data() + static_cast<std::size_t>(j) * bins;
        for (std::size_t b = 0; b < bins; ++b) row[b] = spectrum[b][0] * spectrum[b][0] + spectrum[b][1] * spectrum[b][1];
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m_nMels, static_cast<int>(frames), m_nFreqBins, 1.0F,
                m_melFilterbankFlat.data(), m_nFreqBins, power.data(), m_nFreqBins, 0.0F, result.mel.data(),
                static_cast<int>(frames));
    for (float& value : result.mel) value = (std::log(m_logEps + value) - m_mean) / m_std;
    return result;
}

}  // namespace vocalbrook
