#pragma once

#include "CohereAsrConfig.h"

#include <expected>
#include <memory>
#include <span>
#include <vector>

namespace vocalbrook {

class RealFFTPlan;

// The Cohere encoder's front end: pre-emphasis, half a transform of zeros on each side, a
// symmetric Hann window, |X[k]|^magPower of the unscaled real DFT, a Slaney mel filterbank with
// area normalisation, ln(guard + value), and each band normalised over the frames that carry
// audio. Immutable once made; any number of threads may compute at once.
class CohereMelSpectrogram {
public:
    struct Config {
        int sampleRate = 0;
        int winLength = 0;
        int hopLength = 0;
        int nMels = 0;
        float fMin = 0.0f;
        float fMax = 0.0f;
        float preemph = 0.0f;
        float magPower = 0.0f;
        float logZeroGuard = 0.0f;
        float cmvnEpsilon = 0.0f;
    };

    struct Output {
        std::vector<std::vector<float>> mel;  // nMels rows, one value per frame
        int validFrames = 0;
    };

    struct Fitted {
        std::vector<std::vector<float>> mel;
        int featureLength = 0;
    };

    // A hop below 1 or a window below 2 samples is invalidInput, as is a transform FFTW refuses.
    static std::expected<std::shared_ptr<const CohereMelSpectrogram>, CohereAsrError> create(const Config& config);

    CohereMelSpectrogram(const CohereMelSpectrogram&) = delete;
    CohereMelSpectrogram& operator=(const CohereMelSpectrogram&) = delete;
    ~CohereMelSpectrogram();

    const Config& config() const noexcept { return m_config; }
    int nFFT() const noexcept { return m_nFFT; }
    const std::vector<float>& paddedWindow() const noexcept { return m_paddedWindow; }
    const std::vector<std::vector<float>>& melFilter() const noexcept { return m_melFilter; }

    // nMels rows of n ÷ hop + 1 frames; the last frames (from the valid count on) are zero.
    Output compute(std::span<const float> audio) const;
    int validFrameCount(std::int64_t samples) const noexcept;

    // Every row cut or zero-padded to `fixedFrames`; the feature length is min(fixed, valid).
    static Fitted padOrTruncate(std::vector<std::vector<float>> mel, int validFrames, int fixedFrames);

    // Slaney-style triangles on nFFT/2 + 1 bins, each band scaled to unit area.
    static std::vector<std::vector<float>> slaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin, float fMax);
    static float hzToMel(float hz) noexcept;
    static float melToHz(float mel) noexcept;

private:
    CohereMelSpectrogram(const Config& config, std::unique_ptr<const RealFFTPlan> transform);

    const Config m_config;
    int m_nFFT = 1;
    std::vector<float> m_paddedWindow;
    std::vector<std::vector<float>> m_melFilter;
    std::vector<std::pair<int, int>> m_bandBins;  // each band's first and past-the-last non-zero bin
    std::unique_ptr<const RealFFTPlan> m_transform;
};

}  // namespace vocalbrook
