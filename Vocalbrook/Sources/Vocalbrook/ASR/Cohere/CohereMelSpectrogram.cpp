#include "CohereMelSpectrogram.h"

#include "Vocalbrook/Shared/RealFFTPlan.h"

#include <algorithm>
#include <cmath>

namespace vocalbrook {

namespace {

// Float32 constants of the Slaney scale, as the model was trained with them.
constexpr float kMelLinearSlope = 66.666664f;
constexpr float kMelLogStep = 0.068751775f;
constexpr float kTwoPi = 6.283185f;
constexpr float kTiny = 1e-10f;

}  // namespace

std::expected<std::shared_ptr<const CohereMelSpectrogram>, CohereAsrError> CohereMelSpectrogram::create(const Config& config)
{
    if (config.hopLength < 1)
        return std::unexpected(CohereAsrError::invalidInput("Mel hop length must be at least 1 sample, not "
                                                            + std::to_string(config.hopLength)));
    if (config.winLength < 2)
        return std::unexpected(CohereAsrError::invalidInput("Mel window length must be at least 2 samples, not "
                                                            + std::to_string(config.winLength)));
    if (config.nMels < 1 || config.sampleRate < 1)
        return std::unexpected(CohereAsrError::invalidInput("Mel bands and sample rate must be positive"));
    int size = 2;
    while (size < config.winLength) size *= 2;
    auto transform = RealFFTPlan::make(size);
    if (!transform)
        return std::unexpected(CohereAsrError::invalidInput("FFT setup failed for n=" + std::to_string(size)));
    return std::shared_ptr<const CohereMelSpectrogram>(new CohereMelSpectrogram(config, std::move(transform)));
}

CohereMelSpectrogram::CohereMelSpectrogram(const Config& config, std::unique_ptr<const RealFFTPlan> transform)
    : m_config(config), m_transform(std::move(transform))
{
    const int n = config.winLength;
    m_nFFT = 2;
    while (m_nFFT < n) m_nFFT *= 2;
    std::vector<float> window(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        window[static_cast<std::size_t>(i)]
            = 0.5f * (1.0f - std::cos(kTwoPi * static_cast<float>(i) / static_cast<float>(n - 1)));
    m_paddedWindow.assign(static_cast<std::size_t>(m_nFFT), 0.0f);
    std::copy(window.begin(), window.end(), m_paddedWindow.begin() + (m_nFFT - n) / 2);
    m_melFilter = slaneyMelFilter(config.sampleRate, m_nFFT, config.nMels, config.fMin, config.fMax);
    for (const auto& band : m_melFilter) {
        const auto first = std::find_if(band.begin(), band.end(), [](float w) { return w != 0.0f; });
        const auto last = std::find_if(band.rbegin(), band.rend(), [](float w) { return w != 0.0f; });
        if (first == band.end()) {
            m_bandBins.emplace_back(0, 0);
        } else {
            m_bandBins.emplace_back(static_cast<int>(first - band.begin()), static_cast<int>(band.rend() - last));
        }
    }
}

CohereMelSpectrogram::~CohereMelSpectrogram() = default;

float CohereMelSpectrogram::hzToMel(float hz) noexcept
{
    return hz >= 1000.0f ? 15.0f + std::log(hz / 1000.0f) / kMelLogStep : hz / kMelLinearSlope;
}

float CohereMelSpectrogram::melToHz(float mel) noexcept
{
    return mel >= 15.0f ? 1000.0f * std::exp((mel - 15.0f) * kMelLogStep) : mel * kMelLinearSlope;
}

std::vector<std::vector<float>> CohereMelSpectrogram::slaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin,
                                                                      float fMax)
{
    const int bins = nFFT / 2 + 1;
    std::vector<float> frequencies(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k)
        frequencies[static_cast<std::size_t>(k)] = static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
    const float low = hzToMel(fMin);
    const float high = hzToMel(fMax);
    std::vector<float> points(static_cast<std::size_t>(nMels + 2));
    for (int j = 0; j < nMels + 2; ++j)
        points[static_cast<std::size_t>(j)]
            = melToHz(low + static_cast<float>(j) * (high - low) / static_cast<float>(nMels + 1));
    std::vector<std::vector<float>> filter(static_cast<std::size_t>(nMels), std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
    for (int m = 0; m < nMels; ++m) {
        const float lower = points[static_cast<std::size_t>(m)];
        const float centre = points[static_cast<std::size_t>(m + 1)];
        const float upper = points[static_cast<std::size_t>(m + 2)];
        const float rising = centre - lower > kTiny ? centre - lower : kTiny;
        const float falling = upper - centre > kTiny ? upper - centre : kTiny;
        const float scale = upper - lower > kTiny ? 2.0f / (upper - lower) : 2e10f;
        auto& band = filter[static_cast<std::size_t>(m)];
        for (int k = 0; k < bins; ++k) {
            const float f = frequencies[static_cast<std::size_t>(k)];
            if (f < lower || f > upper) continue;
            const float weight = f <= centre ? (f - lower) / rising : (upper - f) / falling;
            band[static_cast<std::size_t>(k)] = weight * scale;
        }
    }
    return filter;
}

int CohereMelSpectrogram::validFrameCount(std::int64_t samples) const noexcept
{
    return static_cast<int>(std::max<std::int64_t>(0, samples) / m_config.hopLength);
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const
{
    const std::size_t n = audio.size();
    const std::size_t fft = static_cast<std::size_t>(m_nFFT);
    const std::size_t half = fft / 2;
    const std::size_t hop = static_cast<std::size_t>(m_config.hopLength);
    const std::size_t bins = half + 1;

    // Pre-emphasised samples between half a transform of zeros on each side.
    std::vector<float> padded(n + 2 * half, 0.0f);
    const bool emphasise = m_config.preemph != 0.0f && n >= 2;
    for (std::size_t i = 0; i < n; ++i)
        padded[half + i] = emphasise && i > 0 ? audio[i] - m_config.preemph * audio[i - 1] : audio[i];

    const std::size_t frames = (padded.size() - fft) / hop + 1;
    const int valid = validFrameCount(static_cast<std::int64_t>(n));

    // Spectral values bin-major: all frames of bin 0, then bin 1, …
    std::vector<float> spectrum(bins * frames);
    auto frame = RealFFTPlan::samples(fft);
    auto transformed = RealFFTPlan::bins(bins);
    const bool square = m_config.magPower == 2.0f;
    for (std::size_t t = 0; t < frames; ++t) {
        const float* source = padded.data() + t * hop;
        for (std::size_t j = 0; j < fft; ++j) frame[j] = source[j] * m_paddedWindow[j];
        m_transform->execute(frame.get(), transformed.get());
        for (std::size_t k = 0; k < bins; ++k) {
            const float re = transformed[k][0];
            const float im = k == 0 || k == half ? 0.0f : transformed[k][1];
            const float power = re * re + im * im;
            spectrum[k * frames + t] = square ? power : std::pow(std::sqrt(power), m_config.magPower);
        }
    }

    Output output;
    output.validFrames = valid;
    output.mel.assign(static_cast<std::size_t>(m_config.nMels), std::vector<float>(frames, 0.0f));
    for (std::size_t m = 0; m < output.mel.size(); ++m) {
        auto& row = output.mel[m];
        const auto& weights = m_melFilter[m];
        for (int k = m_bandBins[m].first; k < m_bandBins[m].second; ++k) {
            const float weight = weights[static_cast<std::size_t>(k)];
            const float* values = spectrum.data() + static_cast<std::size_t>(k) * frames;
            for (std::size_t t = 0; t < frames; ++t) row[t] += weight * values[t];
        }
        for (float& value : row) value = std::log(m_config.logZeroGuard + value);

        const auto counted = static_cast<std::size_t>(std::clamp<int>(valid, 0, static_cast<int>(frames)));
        if (valid > 1) {
            double sum = 0.0;
            for (std::size_t t = 0; t < counted; ++t) sum += row[t];
            const double mean = sum / static_cast<double>(valid);
            double squares = 0.0;
            for (std::size_t t = 0; t < counted; ++t) squares += (row[t] - mean) * (row[t] - mean);
            double deviation = std::sqrt(squares / static_cast<double>(valid - 1));
            if (!std::isfinite(deviation)) deviation = 0.0;
            const double divisor = static_cast<double>(m_config.cmvnEpsilon) + deviation;
            for (std::size_t t = 0; t < counted; ++t) row[t] = static_cast<float>((row[t] - mean) / divisor);
        }
        for (std::size_t t = counted; t < frames; ++t) row[t] = 0.0f;
    }
    return output;
}

CohereMelSpectrogram::Fitted CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel, int validFrames,
                                                                 int fixedFrames)
{
    if (mel.empty()) return {std::move(mel), 0};
    const int featureLength = std::min(fixedFrames, validFrames);
    const auto fixed = static_cast<std::size_t>(std::max(fixedFrames, 0));
    const std::size_t length = mel.front().size();
    if (length > fixed) {
        for (auto& row : mel)
            if (row.size() > fixed) row.resize(fixed);
    } else if (length < fixed) {
        for (auto& row : mel) row.resize(row.size() + (fixed - length), 0.0f);
    }
    return {std::move(mel), featureLength};
}

}  // namespace vocalbrook
