#include "AudioMelSpectrogram.h"

#include "RealFFTPlan.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace vocalbrook {

namespace {

// Float32 constants of the Slaney mel scale, as the model front ends were trained with them.
constexpr float melLinearSlope = 66.666664f;  // 200/3
constexpr float melLogStep = 0.068751775f;  // ln(6.4)/27
constexpr float melLogStart = 15.000001f;  // 1000 / (200/3), as a Float32
constexpr float twoPi = 6.283185f;  // one ulp below the Float32 nearest 2π

float hzToMel(float hz)
{
    return hz < 1000.0f ? hz / melLinearSlope : std::log(hz / 1000.0f) / melLogStep + melLogStart;
}

float melToHz(float mel)
{
    return mel < melLogStart ? mel * melLinearSlope : 1000.0f * std::exp((mel - melLogStart) * melLogStep);
}

}  // namespace

// The forward real DFT of length nFFT, with work arrays of its own for one frame at a time.
struct AudioMelSpectrogram::Transform {
    std::unique_ptr<const RealFFTPlan> plan;
    RealFFTPlan::Samples input;
    RealFFTPlan::Bins output;

    // Power of bins 0 … n/2 of `frame` (n samples), through the given work arrays.
    void power(const float* frame, float* work, float (*spectrum)[2], float* powerOut) const
    {
        const int length = plan->length();
        std::copy_n(frame, length, work);
        plan->execute(work, spectrum);
        for (int k = 0; k <= length / 2; ++k)
            powerOut[k] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
    }
};

std::string_view toString(AudioMelSpectrogram::PaddingMode mode) noexcept
{
    switch (mode) {
    case AudioMelSpectrogram::PaddingMode::center: return "center";
    case AudioMelSpectrogram::PaddingMode::prePadded: return "prePadded";
    }
    return "unknown";
}

std::string_view toString(AudioMelSpectrogram::LogFloorMode mode) noexcept
{
    switch (mode) {
    case AudioMelSpectrogram::LogFloorMode::additive: return "additive";
    case AudioMelSpectrogram::LogFloorMode::clamped: return "clamped";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, AudioMelSpectrogram::PaddingMode mode)
{
    return os << toString(mode);
}

std::ostream& operator<<(std::ostream& os, AudioMelSpectrogram::LogFloorMode mode)
{
    return os << toString(mode);
}

std::vector<float> AudioMelSpectrogram::hannWindow(int length, bool periodic)
{
    if (length <= 0) return {};
    const int denominator = periodic ? length : length - 1;
    std::vector<float> window(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        // The multiplication comes before the division, in Float32, as the reference does it.
        window[static_cast<std::size_t>(i)] = denominator == 0
            ? 1.0f
            : (1.0f - std::cos(static_cast<float>(i) * twoPi / static_cast<float>(denominator))) * 0.5f;
    }
    return window;
}

std::vector<std::vector<float>> AudioMelSpectrogram::melFilterbank(int nFFT, int nMels, int sampleRate, float fMin,
                                                                   float fMax)
{
    const int bins = std::max(nFFT, 0) / 2 + 1;
    const float melMin = hzToMel(fMin);
    const float melMax = hzToMel(fMax);
    std::vector<float> points(static_cast<std::size_t>(std::max(nMels, 0) + 2));
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i] = melToHz(melMin + ((melMax - melMin) * static_cast<float>(i)) / static_cast<float>(nMels + 1));
    }
    std::vector<float> frequencies(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k) {
        frequencies[static_cast<std::size_t>(k)]
            = (static_cast<float>(sampleRate) * static_cast<float>(k)) / static_cast<float>(nFFT);
    }
    std::vector<std::vector<float>> bank(static_cast<std::size_t>(std::max(nMels, 0)),
                                         std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
    for (std::size_t m = 0; m < bank.size(); ++m) {
        const float left = points[m];
        const float centre = points[m + 1];
        const float right = points[m + 2];
        const float scale = 2.0f / (right - left);  // Slaney: every triangle has the same area
        for (std::size_t k = 0; k < frequencies.size(); ++k) {
            const float f = frequencies[k];
            if (left <= f && f < centre) {
                bank[m][k] = scale * (f - left) / (centre - left);
            } else if (centre <= f && f <= right) {
                bank[m][k] = scale * (right - f) / (right - centre);
            }
        }
    }
    return bank;
}

AudioMelSpectrogram::AudioMelSpectrogram() : AudioMelSpectrogram(Configuration{}) { }

AudioMelSpectrogram::AudioMelSpectrogram(const Configuration& configuration)
    : m_sampleRate(configuration.sampleRate), m_nFFT(configuration.nFFT), m_hopLength(configuration.hopLength),
      m_winLength(configuration.winLength), m_fMin(0.0f), m_fMax(static_cast<float>(configuration.sampleRate) * 0.5f),
      m_preemph(configuration.preemph), m_logFloor(configuration.logFloor), m_logFloorMode(configuration.logFloorMode),
      m_padValue(0.0f), m_nMels(configuration.nMels), m_padTo(configuration.padTo < 1 ? 1 : configuration.padTo),
      m_windowPeriodic(configuration.windowPeriodic)
{
    m_hannWindow = hannWindow(m_winLength, m_windowPeriodic);
    m_melFilterbank = melFilterbank(m_nFFT, m_nMels, m_sampleRate, m_fMin, m_fMax);
    m_bandOffsets.push_back(0);
    for (const auto& row : m_melFilterbank) {
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (row[k] == 0.0f) continue;
            m_bandBins.push_back(static_cast<std::uint32_t>(k));
            m_bandWeights.push_back(row[k]);
        }
        m_bandOffsets.push_back(static_cast<std::uint32_t>(m_bandWeights.size()));
    }
    if (m_nFFT > 0) {
        auto transform = std::make_unique<Transform>(Transform{RealFFTPlan::make(m_nFFT),
                                                               RealFFTPlan::samples(static_cast<std::size_t>(m_nFFT)),
                                                               RealFFTPlan::bins(static_cast<std::size_t>(m_nFFT / 2 + 1))});
        if (transform->plan && transform->input && transform->output) m_fftSetup = std::move(transform);
    }
    m_frame.assign(static_cast<std::size_t>(std::max(m_nFFT, 0)), 0.0f);
    m_powerSpec.assign(static_cast<std::size_t>(std::max(m_nFFT, 0) / 2 + 1), 0.0f);
    m_melRow.assign(static_cast<std::size_t>(std::max(m_nMels, 0)), 0.0f);
}

AudioMelSpectrogram::AudioMelSpectrogram(AudioMelSpectrogram&&) noexcept = default;
AudioMelSpectrogram& AudioMelSpectrogram::operator=(AudioMelSpectrogram&&) noexcept = default;
AudioMelSpectrogram::~AudioMelSpectrogram() = default;

bool AudioMelSpectrogram::hasFFTSetup() const noexcept
{
    return m_fftSetup != nullptr;
}

float AudioMelSpectrogram::logOf(float value) const noexcept
{
    switch (m_logFloorMode) {
    case LogFloorMode::additive: return std::log(value + m_logFloor);
    case LogFloorMode::clamped: return value <= m_logFloor ? std::log(m_logFloor) : std::log(value);
    }
    return std::log(value + m_logFloor);
}

void AudioMelSpectrogram::computeFrame(std::span<const float> padded, int t, float* out, std::size_t stride)
{
    std::fill(m_frame.begin(), m_frame.end(), 0.0f);
    const int offset = (m_nFFT - m_winLength) / 2;  // the window sits in the middle of the frame
    const long start = static_cast<long>(t) * m_hopLength + offset;
    const long available = static_cast<long>(padded.size()) - start;
    const long n = std::min<long>(available, m_winLength);
    for (long i = 0; i < n; ++i) {
        m_frame[static_cast<std::size_t>(offset + i)]
            = padded[static_cast<std::size_t>(start + i)] * m_hannWindow[static_cast<std::size_t>(i)];
    }
    if (m_fftSetup) {
        // The transform's own arrays serve as work space: this object computes one frame at a time.
        m_fftSetup->power(m_frame.data(), m_fftSetup->input.get(), m_fftSetup->output.get(), m_powerSpec.data());
    }
    // Mel rows times the power spectrum; a filter row's weights outside its triangle are zero,
    // so the sum runs over the bins that carry weight, in bin order (a few per row, not all).
    const float* power = m_powerSpec.data();
    for (std::size_t j = 0; j < m_melRow.size(); ++j) {
        float sum = 0.0f;
        for (std::uint32_t i = m_bandOffsets[j]; i < m_bandOffsets[j + 1]; ++i) sum += m_bandWeights[i] * power[m_bandBins[i]];
        out[j * stride] = logOf(sum);
    }
}

int AudioMelSpectrogram::frameCount(std::size_t samples, PaddingMode paddingMode) const noexcept
{
    if (samples == 0) return 0;
    const long n = static_cast<long>(samples);
    const long frames = paddingMode == PaddingMode::center ? (n + 2 * (m_nFFT / 2) - m_winLength) / m_hopLength + 1
                                                           : std::max<long>(0, (n - m_nFFT) / m_hopLength + 1);
    return static_cast<int>(std::max<long>(frames, 0));
}

namespace {

// The samples written from `to` on, each less `preemph` times the one before it (the first
// against `lastAudioSample`, the end of the previous piece).
void placeEmphasised(std::span<const float> audio, float lastAudioSample, float preemph, float* to)
{
    if (preemph == 0.0f) {
        std::copy(audio.begin(), audio.end(), to);
        return;
    }
    float previous = lastAudioSample;
    for (const float sample : audio) {
        *to++ = sample + (-preemph) * previous;
        previous = sample;
    }
}

}  // namespace

int AudioMelSpectrogram::computeInto(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                                     float* out, std::size_t frameStride, std::size_t melStride)
{
    const int frames = frameCount(audio.size(), paddingMode);
    if (frames <= 0) return 0;
    const long n = static_cast<long>(audio.size());
    const long pad = paddingMode == PaddingMode::center ? m_nFFT / 2 : 0;
    m_padded.assign(static_cast<std::size_t>(n + 2 * pad), m_padValue);
    placeEmphasised(audio, lastAudioSample, m_preemph, m_padded.data() + pad);
    for (int t = 0; t < frames; ++t) computeFrame(m_padded, t, out + static_cast<std::size_t>(t) * frameStride, melStride);
    return frames;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample)
{
    const long n = static_cast<long>(audio.size());
    const long pad = m_nFFT / 2;
    const long paddedLength = n + 2 * pad;
    const long frames = (paddedLength - m_winLength) / m_hopLength + 1;  // truncates toward zero
    if (frames <= 0 || audio.empty()) return {std::vector<float>(static_cast<std::size_t>(m_nMels), 0.0f), 0, 1};
    const long slots = ((frames - 1) / m_padTo + 1) * m_padTo;

    // Zeros on both sides, not a reflection of the signal.
    std::vector<float> padded(static_cast<std::size_t>(paddedLength), m_padValue);
    placeEmphasised(audio, lastAudioSample, m_preemph, padded.data() + pad);

    std::vector<float> output(static_cast<std::size_t>(m_nMels * slots), 0.0f);
    for (long t = 0; t < frames; ++t) {
        computeFrame(padded, static_cast<int>(t), output.data() + t, static_cast<std::size_t>(slots));
    }
    return {std::move(output), static_cast<int>(frames), static_cast<int>(slots)};
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample,
                                                                           PaddingMode paddingMode,
                                                                           std::optional<int> expectedFrameCount)
{
    const long n = static_cast<long>(audio.size());
    const long natural = paddingMode == PaddingMode::center ? (n + 2 * (m_nFFT / 2) - m_winLength) / m_hopLength + 1
                                                            : std::max<long>(0, (n - m_nFFT) / m_hopLength + 1);
    const long frames = expectedFrameCount ? *expectedFrameCount : natural;
    if (frames <= 0 || audio.empty()) return {std::vector<float>(static_cast<std::size_t>(m_nMels), 0.0f), 0, 1};
    const long slots = ((frames - 1) / m_padTo + 1) * m_padTo;

    const long pad = paddingMode == PaddingMode::center ? m_nFFT / 2 : 0;
    std::vector<float> padded(static_cast<std::size_t>(n + 2 * pad), m_padValue);
    placeEmphasised(audio, lastAudioSample, m_preemph, padded.data() + pad);

    // A frame wholly past the end of the signal is computed on zeros: ln(floor) in each mel.
    std::vector<float> output(static_cast<std::size_t>(slots * m_nMels), 0.0f);
    for (long t = 0; t < frames; ++t) {
        computeFrame(padded, static_cast<int>(t), output.data() + t * m_nMels, 1);
    }
    return {std::move(output), static_cast<int>(frames), static_cast<int>(slots)};
}

AudioMelSpectrogram::NestedResult AudioMelSpectrogram::compute(std::span<const float> audio) const
{
    const long n = static_cast<long>(audio.size());
    const long frames = (n - m_winLength) / m_hopLength + 1;
    if (frames <= 0) return {{}, 0};

    std::vector<std::vector<float>> mels(static_cast<std::size_t>(m_nMels),
                                         std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
    const std::size_t bins = static_cast<std::size_t>(std::max(m_nFFT, 0) / 2 + 1);
    std::vector<float> buffer(static_cast<std::size_t>(std::max(m_nFFT, 0)), 0.0f);
    std::vector<float> power(bins, 0.0f);
    // Fresh transform arrays: this form may run beside the flat forms of the same object.
    auto work = RealFFTPlan::samples(buffer.size());
    auto spectrum = RealFFTPlan::bins(bins);
    for (long t = 0; t < frames; ++t) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        for (long i = 0; i < m_winLength && i < m_nFFT; ++i) {
            const long index = t * m_hopLength + i;
            if (index < n) {
                buffer[static_cast<std::size_t>(i)]
                    = audio[static_cast<std::size_t>(index)] * m_hannWindow[static_cast<std::size_t>(i)];
            }
        }
        if (m_fftSetup && work && spectrum) {
            m_fftSetup->power(buffer.data(), work.get(), spectrum.get(), power.data());
        } else {
            std::fill(power.begin(), power.end(), 0.0f);
        }
        for (std::size_t j = 0; j < mels.size(); ++j) {
            const auto& row = m_melFilterbank[j];
            const std::size_t limit = std::min(row.size(), power.size());
            float sum = 0.0f;
            for (std::size_t k = 0; k < limit; ++k) sum += row[k] * power[k];
            mels[j][static_cast<std::size_t>(t)] = logOf(sum);
        }
    }
    NestedResult result;
    result.mel.push_back(std::move(mels));
    result.melLength = static_cast<int>(frames);
    return result;
}

}  // namespace vocalbrook
