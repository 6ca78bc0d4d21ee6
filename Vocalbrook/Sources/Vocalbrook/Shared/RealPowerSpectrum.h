#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace vocalbrook {

// The power |X[k]|² of bins 0 … n/2 of a real frame's unscaled DFT, in double precision through
// FFTW. One object serves any number of threads at once: each call transforms in its own buffers.
class RealPowerSpectrum {
public:
    // Empty (valid() false) when FFTW cannot plan length n.
    explicit RealPowerSpectrum(std::size_t n);
    RealPowerSpectrum(const RealPowerSpectrum&) = delete;
    RealPowerSpectrum& operator=(const RealPowerSpectrum&) = delete;
    ~RealPowerSpectrum();

    bool valid() const noexcept { return m_plan != nullptr; }
    std::size_t length() const noexcept { return m_length; }

    // Work buffers of one caller; reuse them across frames.
    class Scratch {
    public:
        explicit Scratch(const RealPowerSpectrum& transform);
        Scratch(const Scratch&) = delete;
        Scratch& operator=(const Scratch&) = delete;
        ~Scratch();

    private:
        friend class RealPowerSpectrum;
        double* m_input = nullptr;
        void* m_output = nullptr;
    };

    // `frame` holds at most n samples (zero-padded to n); `power` receives min(its size, n/2 + 1)
    // bins.
    void power(std::span<const double> frame, Scratch& scratch, std::span<double> power) const;

private:
    std::size_t m_length = 0;
    void* m_plan = nullptr;
};

}  // namespace vocalbrook
