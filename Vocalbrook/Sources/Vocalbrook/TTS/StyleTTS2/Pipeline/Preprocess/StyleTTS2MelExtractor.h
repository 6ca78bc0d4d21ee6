#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vocalbrook {

class RealFFTPlan;

// The reference recording's normalised log-mel spectrogram, exactly as the reference encoder was
// trained on it: a padded periodic Hann window, an unscaled forward transform, HTK filters placed
// for the filter sample rate (16 kHz in the engine, on 24 kHz audio), (ln(eps + e) − mean) / std.
// Immutable after construction; each compute() uses buffers of its own, so threads may share one.
class StyleTTS2MelExtractor {
public:
    struct Spectrogram {
        std::vector<float> mel;  // nMels × frames, band after band
        std::int64_t frames = 0;
    };

    // nFFT positive, winLength at most nFFT, hopLength positive.
    StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean, float std,
                          float logEpsilon);
    ~StyleTTS2MelExtractor();
    StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
    StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;

    // The engine's extractor, from the constants.
    static std::unique_ptr<StyleTTS2MelExtractor> makeDefault();

    Spectrogram compute(std::span<const float> audio) const;

    int nFFT() const noexcept { return m_nFFT; }
    int nFreqBins() const noexcept { return m_nFreqBins; }
    const std::vector<float>& window() const noexcept { return m_window; }
    const std::vector<float>& melFilterbankFlat() const noexcept { return m_melFilterbankFlat; }

    static std::vector<float> hannWindowPadded(int winLength, int nFFT);
    static std::vector<float> htkMelFilterbank(int nMels, int nFFT, int sampleRate, float fMin, float fMax);
    static std::vector<float> reflectPad(std::span<const float> x, std::int64_t pad);

private:
    const int m_nFFT;
    const int m_winLength;
    const int m_hopLength;
    const int m_nMels;
    const float m_mean;
    const float m_std;
    const float m_logEps;
    const int m_nFreqBins;
    const std::vector<float> m_window;
    const std::vector<float> m_melFilterbankFlat;
    std::unique_ptr<const RealFFTPlan> m_plan;  // null: no transform, every power is 0
};

}  // namespace vocalbrook
