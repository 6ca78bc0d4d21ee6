#pragma once

// Reproducible test signals: speech-like noise (band-limited noise under a syllable-rate
// envelope) and a short "room" that leaks one track into another.

#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace synthetic {

// The sample rate the echo path runs at.
inline constexpr int rate = 16000;

inline std::vector<float> whiteNoise(std::size_t count, float amplitude, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(count);
    for (float& v : x) v = amplitude * uniform(generator);
    return x;
}

// Noise shaped like running speech: a crude 300–3400 Hz band, syllables about 4 per second.
inline std::vector<float> speechLike(std::size_t count, int rate, float amplitude, std::uint32_t seed)
{
    std::vector<float> noise = whiteNoise(count, 1.0f, seed);
    std::vector<float> x(count, 0.0f);
    float low = 0, high = 0;
    const float a = std::exp(-2.0f * 3.14159265f * 3400.0f / static_cast<float>(rate));
    const float b = std::exp(-2.0f * 3.14159265f * 300.0f / static_cast<float>(rate));
    std::mt19937 generator(seed ^ 0x5eedu);
    std::uniform_real_distribution<float> phaseJitter(0.0f, 6.2831853f);
    const float phase = phaseJitter(generator);
    for (std::size_t i = 0; i < count; ++i) {
        low = a * low + (1 - a) * noise[i];   // low-pass near 3.4 kHz
        high = b * high + (1 - b) * low;      // what lies below 300 Hz
        const float t = static_cast<float>(i) / static_cast<float>(rate);
        const float envelope = 0.55f + 0.45f * std::sin(2.0f * 3.14159265f * 4.0f * t + phase);
        x[i] = (low - high) * envelope;
    }
    float peak = 0;
    for (const float v : x) peak = std::max(peak, std::abs(v));
    for (float& v : x) v *= amplitude / peak;
    return x;
}

// y[t] = Σ gain·x[t − delay] over the taps.
struct Tap {
    int delay;
    float gain;
};
inline std::vector<float> throughRoom(std::span<const float> x, std::initializer_list<Tap> taps)
{
    std::vector<float> y(x.size(), 0.0f);
    for (const Tap tap : taps) {
        for (std::size_t t = static_cast<std::size_t>(tap.delay); t < x.size(); ++t) y[t] += tap.gain * x[t - static_cast<std::size_t>(tap.delay)];
    }
    return y;
}

inline double energy(std::span<const float> x, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to && i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return sum;
}

inline double decibels(double ratio) { return 10.0 * std::log10(ratio); }

}  // namespace synthetic
