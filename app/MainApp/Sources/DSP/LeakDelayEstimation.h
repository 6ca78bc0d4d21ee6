#pragma once

#include "DSP/MicLeakConfiguration.h"

#include <cstdint>
#include <span>
#include <vector>

// Measuring by how many samples the app audio leaked into the microphone track is shifted:
// band-limited, energy-gated, normalised cross-correlation over many short frames.
namespace micleak {

// One second-order section, coefficients already divided by a0.
struct Biquad {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    // Direct form I from a zero state.
    std::vector<float> applied(std::span<const float> input) const;
    friend bool operator==(const Biquad&, const Biquad&) = default;
};

// A biquad's direct form I memory, so a track can be filtered a sample at a time.
struct BiquadState {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    float step(const Biquad& f, float x)
    {
        const float y = f.b0 * x + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

struct DelayEstimate {
    std::int64_t lagSamples = 0;  // microphone sample t lines up with app sample t + lag
    std::int64_t framesUsed = 0;
    float confidence = 0;       // best score / median score; 0 when no estimate was made
    float peakCorrelation = 0;  // best score / frames used
    friend bool operator==(const DelayEstimate&, const DelayEstimate&) = default;
};

Biquad highPass(double cornerHz, int sampleRate);
Biquad lowPass(double cornerHz, int sampleRate);
// The speech-band filter: a high-pass at the band's lower bound, then a low-pass at its upper
// bound (at most 0.99 × Nyquist).
std::vector<float> bandPassed(std::span<const float> samples, int sampleRate, const MicLeakConfiguration::Band& band);

// The same filter a sample at a time: feeding a track in order gives exactly `bandPassed`, without
// holding a filtered copy of the whole track.
class BandPassStream {
public:
    BandPassStream(int sampleRate, const MicLeakConfiguration::Band& band);
    float next(float x) { return m_lowState.step(m_low, m_highState.step(m_high, x)); }

private:
    Biquad m_high;
    Biquad m_low;
    BiquadState m_highState;
    BiquadState m_lowState;
};

// Adds one frame's normalised correlation at every lag k: |Σ r[k + j]·m[j]| / (‖m‖·‖r[k, k + F)‖)
// after removing the means; `reference` holds F + scores.size() − 1 samples.
void accumulate(std::span<float> scores, std::span<const float> micFrame, std::span<const float> reference);

// The frames are correlated on `workers` threads (0: one per processor, up to 8); the estimate is
// the same for any number.
DelayEstimate estimateLeakDelay(std::span<const float> mic, std::span<const float> app, int sampleRate,
                                std::int64_t priorLagSamples, const MicLeakConfiguration& configuration, int workers = 0);

}  // namespace micleak
