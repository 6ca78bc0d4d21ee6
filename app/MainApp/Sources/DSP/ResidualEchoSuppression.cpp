#include "DSP/ResidualEchoSuppression.h"

#include "DSP/PackedRealFFT.h"

#include <array>
#include <cmath>

namespace micleak {

namespace {

// Residual spectra and leak and residual magnitudes of frames a − 1, a and a + 1, slot = a mod 3:
// three frames are kept, never the whole spectrogram.
class SpectralRing {
public:
    SpectralRing(PackedRealFFT fft, std::span<const float> residual, std::span<const float> echo, int hop)
        : m_fft(std::move(fft)),
          m_analysis(hannWindow(m_fft.realCount())),
          m_residual(residual),
          m_echo(echo),
          m_hop(hop),
          m_binCount(m_fft.realCount() / 2)
    {
        for (auto& spectrum : m_spectra) spectrum = PackedSpectrum::zeros(static_cast<std::size_t>(m_binCount));
        for (auto& magnitudes : m_echoMagnitudes) magnitudes.assign(static_cast<std::size_t>(m_binCount + 1), 0.0f);
        for (auto& magnitudes : m_residualMagnitudes) magnitudes.assign(static_cast<std::size_t>(m_binCount + 1), 0.0f);
    }

    const std::vector<float>& analysis() const noexcept { return m_analysis; }

    std::vector<float> windowed(std::span<const float> signal, std::size_t start) const
    {
        std::vector<float> frame(m_analysis.size(), 0.0f);
        for (std::size_t i = 0; i < frame.size() && start + i < signal.size(); ++i) frame[i] = signal[start + i] * m_analysis[i];
        return frame;
    }

    void load(std::size_t frame)
    {
        const std::size_t start = frame * static_cast<std::size_t>(m_hop);
        const std::size_t slot = frame % 3;
        m_spectra[slot] = m_fft.forward(windowed(m_residual, start));
        m_residualMagnitudes[slot] = m_spectra[slot].splitMagnitudes();
        m_echoMagnitudes[slot] = m_fft.forward(windowed(m_echo, start)).splitMagnitudes();
    }

    std::vector<float> gains(std::size_t frame, std::size_t frameCount, const MicLeakConfiguration& configuration) const
    {
        std::vector<std::size_t> neighbours;
        for (std::int64_t f = static_cast<std::int64_t>(frame) - 1; f <= static_cast<std::int64_t>(frame) + 1; ++f) {
            if (f >= 0 && f < static_cast<std::int64_t>(frameCount)) neighbours.push_back(static_cast<std::size_t>(f));
        }
        const float floor = std::pow(10.0f, configuration.spectralGainFloorDB / 20.0f);
        const std::size_t bins = static_cast<std::size_t>(m_binCount) + 1;
        const std::vector<float>& residual = m_residualMagnitudes[frame % 3];
        std::vector<float> result(bins, 1.0f);
        for (std::size_t i = 0; i < bins; ++i) {
            float sum = 0;
            int count = 0;
            for (const std::size_t f : neighbours) {
                const std::vector<float>& leak = m_echoMagnitudes[f % 3];
                for (std::int64_t b = static_cast<std::int64_t>(i) - 1; b <= static_cast<std::int64_t>(i) + 1; ++b) {
                    if (b < 0 || b >= static_cast<std::int64_t>(bins)) continue;
                    sum += leak[static_cast<std::size_t>(b)];
                    ++count;
                }
            }
            const float leak = count > 0 ? sum / static_cast<float>(count) : 0.0f;
            float gain = 1.0f - configuration.overSubtraction * leak / (residual[i] + 1e-9f);
            if (gain <= floor) gain = floor;
            if (gain > 1.0f) gain = 1.0f;
            result[i] = gain;
        }
        return result;
    }

    std::vector<float> synthesise(std::size_t frame, const std::vector<float>& gains)
    {
        return m_fft.inverse(m_spectra[frame % 3].scaledPerBin(gains));
    }

private:
    PackedRealFFT m_fft;
    std::vector<float> m_analysis;
    std::span<const float> m_residual;
    std::span<const float> m_echo;
    int m_hop;
    int m_binCount;
    std::array<PackedSpectrum, 3> m_spectra;
    std::array<std::vector<float>, 3> m_echoMagnitudes;
    std::array<std::vector<float>, 3> m_residualMagnitudes;
};

}  // namespace

std::vector<float> hannWindow(int count)
{
    std::vector<float> window(static_cast<std::size_t>(std::max(count, 0)));
    for (std::size_t i = 0; i < window.size(); ++i) {
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(6.283185307179586 * static_cast<double>(i) / count));
    }
    return window;
}

namespace {

// Σ w[p − a·H]² over the frames a that cover sample p, in increasing a: the normalisation of the
// weighted overlap-add, summed in the order the frames are added.
float overlapWeight(const std::vector<float>& analysis, std::size_t p, std::size_t hop)
{
    const std::size_t N = analysis.size();
    const std::size_t first = p >= N ? (p - N) / hop + 1 : 0;
    float weight = 0.0f;
    for (std::size_t a = first; a <= p / hop; ++a) {
        const float w = analysis[p - a * hop];
        weight += w * w;
    }
    return weight;
}

}  // namespace

std::vector<float> suppressResidualEcho(std::vector<float> residual, std::span<const float> echo,
                                        const MicLeakConfiguration& configuration)
{
    const int N = configuration.spectralWindow;
    const int H = configuration.spectralHop;
    const std::size_t n = residual.size();
    if (H <= 0 || N < 2 * H || N < 4 || (N & (N - 1)) != 0 || static_cast<std::size_t>(N) >= n || echo.size() < n)
        return residual;
    auto fft = PackedRealFFT::make(N);
    if (!fft) return residual;

    SpectralRing ring(std::move(*fft), residual, echo, H);
    const std::vector<float>& analysis = ring.analysis();
    const std::size_t hop = static_cast<std::size_t>(H);
    const std::size_t window = static_cast<std::size_t>(N);
    // Overlap-add of the frames still open: pending[i] is sample a·H + i.
    std::vector<float> pending(window, 0.0f);
    const std::size_t last = (n - 1) / hop;
    for (std::size_t a = 0; a <= last; ++a) {
        if (a == 0) ring.load(0);
        if (a < last) ring.load(a + 1);  // one frame of look-ahead
        const std::vector<float> y = ring.synthesise(a, ring.gains(a, last + 1, configuration));
        for (std::size_t i = 0; i < window && a * hop + i < n; ++i) pending[i] += y[i] * analysis[i];
        // Samples before the next frame's start are complete, and the analysis has read past them.
        for (std::size_t i = 0; i < hop && a * hop + i < n; ++i) {
            const std::size_t p = a * hop + i;
            const float weight = overlapWeight(analysis, p, hop);
            residual[p] = weight > 1e-6f ? pending[i] / weight : pending[i];
        }
        std::copy(pending.begin() + static_cast<std::ptrdiff_t>(hop), pending.end(), pending.begin());
        std::fill(pending.end() - static_cast<std::ptrdiff_t>(hop), pending.end(), 0.0f);
    }
    return residual;
}

}  // namespace micleak
