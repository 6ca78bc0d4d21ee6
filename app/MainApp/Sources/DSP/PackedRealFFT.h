#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

// A real spectrum of N samples in the packed layout: real[0] is the DC bin and imaginary[0] the
// Nyquist bin (both real-valued); for 1 ≤ k < N/2 bin k is real[k] + i·imaginary[k]. The values
// are the plain, unnormalised DFT X[k] = Σ x[n]·e^(−2πikn/N).
struct PackedSpectrum {
    std::vector<float> real;
    std::vector<float> imaginary;

    static PackedSpectrum zeros(std::size_t halfCount);
    std::size_t halfCount() const noexcept { return real.size(); }

    PackedSpectrum multiplied(const PackedSpectrum& other) const;
    // W += μ·conj(X)·E / (max(δ, 1e-9) + |X|²), bin by bin.
    void accumulateNLMS(const PackedSpectrum& reference, const PackedSpectrum& error, float rate, float regularisation);
    // Scales the whole spectrum down so that its largest bin magnitude is at most `limit`.
    void project(float withinMagnitude);
    void scale(float by);
    // N/2 + 1 magnitudes: DC, bins 1 … N/2 − 1, Nyquist.
    std::vector<float> splitMagnitudes() const;
    PackedSpectrum scaledPerBin(std::span<const float> gains) const;

    friend bool operator==(const PackedSpectrum&, const PackedSpectrum&) = default;
};

// The forward and inverse real FFT of N points (a power of two) in the packed layout, over FFTW
// single precision; inverse(forward(x)) == x up to rounding.
class PackedRealFFT {
public:
    // None unless N is a power of two of at least 2, or when FFTW cannot plan it.
    static std::optional<PackedRealFFT> make(int realCount);

    PackedRealFFT(PackedRealFFT&&) noexcept;
    PackedRealFFT& operator=(PackedRealFFT&&) noexcept;
    ~PackedRealFFT();

    int realCount() const noexcept { return m_count; }
    // `samples` must hold exactly N values.
    PackedSpectrum forward(std::span<const float> samples);
    std::vector<float> inverse(const PackedSpectrum& spectrum);

private:
    struct Plans;
    PackedRealFFT(int count, std::unique_ptr<Plans> plans) noexcept;

    int m_count = 0;
    std::unique_ptr<Plans> m_plans;
};
