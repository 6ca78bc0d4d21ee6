#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vocalbrook {

// Log-mel features for the package's encoders: Hann window, unscaled forward DFT power (FFTW,
// single precision), Slaney mel filterbank and natural log, with pre-emphasis carried across
// chunks. One object is used by one computation at a time: the flat forms share its work buffers.
class AudioMelSpectrogram {
public:
    enum class PaddingMode {
        center,  // nFFT/2 zeros on each side
        prePadded,  // the audio as given
    };

    enum class LogFloorMode {
        additive,  // ln(value + floor)
        clamped,  // ln(max(value, floor))
    };

    static constexpr float defaultPreemph = 0.97f;

    // The recognisers' front end unless told otherwise.
    struct Configuration {
        int sampleRate = 16000;
        int nMels = 128;
        int nFFT = 512;
        int hopLength = 160;
        int winLength = 400;
        float preemph = defaultPreemph;
        int padTo = 1;
        float logFloor = 0x1p-24f;  // 5.9604645e-08
        LogFloorMode logFloorMode = LogFloorMode::additive;
        bool windowPeriodic = false;
    };

    struct FlatResult {
        std::vector<float> mel;
        int melLength = 0;  // frames computed
        int numFrames = 0;  // frame slots in `mel`: melLength raised to a multiple of padTo
    };

    struct NestedResult {
        std::vector<std::vector<std::vector<float>>> mel;  // [1][nMels][frames]
        int melLength = 0;
    };

    AudioMelSpectrogram();
    explicit AudioMelSpectrogram(const Configuration& configuration);
    AudioMelSpectrogram(AudioMelSpectrogram&&) noexcept;
    AudioMelSpectrogram& operator=(AudioMelSpectrogram&&) noexcept;
    ~AudioMelSpectrogram();

    int sampleRate() const noexcept { return m_sampleRate; }
    int nFFT() const noexcept { return m_nFFT; }
    int hopLength() const noexcept { return m_hopLength; }
    int winLength() const noexcept { return m_winLength; }
    int nMels() const noexcept { return m_nMels; }
    int padTo() const noexcept { return m_padTo; }
    float fMin() const noexcept { return m_fMin; }
    float fMax() const noexcept { return m_fMax; }
    float preemph() const noexcept { return m_preemph; }
    float logFloor() const noexcept { return m_logFloor; }
    LogFloorMode logFloorMode() const noexcept { return m_logFloorMode; }
    float padValue() const noexcept { return m_padValue; }
    bool windowPeriodic() const noexcept { return m_windowPeriodic; }
    bool hasFFTSetup() const noexcept;

    // Mel-major: all frames of mel 0, then mel 1, …
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample);
    // Frame-major: all mels of frame 0, then frame 1, …
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample,
                                     PaddingMode paddingMode = PaddingMode::center,
                                     std::optional<int> expectedFrameCount = std::nullopt);
    // No pre-emphasis, no centring; leaves the work buffers alone.
    NestedResult compute(std::span<const float> audio) const;

    // The frames the flat forms compute for `samples` samples (0 for none).
    int frameCount(std::size_t samples, PaddingMode paddingMode) const noexcept;
    // The flat forms' features, each frame's log mels written straight into the caller's array:
    // mel j of frame t at out[t * frameStride + j * melStride], for frameCount() frames. Reuses
    // the object's work buffers, so a caller that keeps its array allocates nothing per call.
    int computeInto(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode, float* out,
                    std::size_t frameStride, std::size_t melStride);

    const std::vector<std::vector<float>>& getFilterbank() const noexcept { return m_melFilterbank; }
    const std::vector<float>& getHannWindow() const noexcept { return m_hannWindow; }

    // The shapes every instance builds, exposed for their own checks.
    static std::vector<float> hannWindow(int length, bool periodic);
    static std::vector<std::vector<float>> melFilterbank(int nFFT, int nMels, int sampleRate, float fMin, float fMax);

private:
    struct Transform;

    // Windowed frame t of the padded signal into m_frame, its power into m_powerSpec and the log mels
    // into `out` with the given stride.
    void computeFrame(std::span<const float> padded, int t, float* out, std::size_t stride);
    float logOf(float value) const noexcept;

    int m_sampleRate = 16000;
    int m_nFFT = 512;
    int m_hopLength = 160;
    int m_winLength = 400;
    float m_fMin = 0.0f;
    float m_fMax = 8000.0f;
    float m_preemph = defaultPreemph;
    float m_logFloor = 0x1p-24f;
    LogFloorMode m_logFloorMode = LogFloorMode::additive;
    float m_padValue = 0.0f;
    int m_nMels = 128;
    int m_padTo = 1;
    bool m_windowPeriodic = false;
    std::vector<float> m_hannWindow;
    std::vector<std::vector<float>> m_melFilterbank;
    // The filter bank's non-zero weights row by row: mel j's run from m_bandOffsets[j] to
    // m_bandOffsets[j + 1] in m_bandBins / m_bandWeights, in bin order.
    std::vector<std::uint32_t> m_bandOffsets;
    std::vector<std::uint32_t> m_bandBins;
    std::vector<float> m_bandWeights;
    std::unique_ptr<Transform> m_fftSetup;  // none when the DFT refuses the length
    std::vector<float> m_frame;
    std::vector<float> m_powerSpec;
    std::vector<float> m_melRow;
    std::vector<float> m_padded;
};

std::string_view toString(AudioMelSpectrogram::PaddingMode mode) noexcept;
std::string_view toString(AudioMelSpectrogram::LogFloorMode mode) noexcept;
std::ostream& operator<<(std::ostream& os, AudioMelSpectrogram::PaddingMode mode);
std::ostream& operator<<(std::ostream& os, AudioMelSpectrogram::LogFloorMode mode);

}  // namespace vocalbrook
