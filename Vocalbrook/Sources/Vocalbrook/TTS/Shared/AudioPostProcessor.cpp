#include "Vocalbrook/TTS/Shared/AudioPostProcessor.h"

#include <cmath>

namespace vocalbrook::AudioPostProcessor {

namespace {

constexpr float kTwoPi = 6.283185F;

void highShelf(std::vector<float>& x, float w0, float gainDb)
{
    const float a = std::pow(10.0F, gainDb / 40.0F);
    const float alpha = std::sin(w0) / 1.414F;
    const float c = std::cos(w0);
    const float rootA = std::sqrt(a);
    const float b0 = a * ((a + 1) + (a - 1) * c + 2 * rootA * alpha);
    const float b1 = -2 * a * ((a - 1) + (a + 1) * c);
    const float b2 = a * ((a + 1) + (a - 1) * c - 2 * rootA * alpha);
    const float a0 = (a + 1) - (a - 1) * c + 2 * rootA * alpha;
    const float a1 = 2 * ((a - 1) - (a + 1) * c);
    const float a2 = (a + 1) - (a - 1) * c - 2 * rootA * alpha;
    const float nb0 = b0 / a0;
    const float nb1 = b1 / a0;
    const float nb2 = b2 / a0;
    const float na1 = a1 / a0;
    const float na2 = a2 / a0;
    float z1 = 0;
    float z2 = 0;
    for (float& sample : x) {
        const float in = sample;
        const float y = nb0 * in + z1;
        z1 = z2 + nb1 * in - na1 * y;
        z2 = nb2 * in - na2 * y;
        sample = y;
    }
}

}  // namespace

void removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz)
{
    if (samples.size() < 2) return;
    const float rc = 1.0F / (kTwoPi * cutoffHz);
    const float dt = 1.0F / sampleRate;
    const float alpha = rc / (rc + dt);
    float y = 0;
    float previous = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float in = samples[i];
        y = alpha * (y + in - previous);
        previous = in;
        samples[i] = y;
    }
}

void smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz)
{
    if (samples.size() < 2) return;
    const float dt = 1.0F / sampleRate;
    const float rc = 1.0F / (kTwoPi * cutoffHz);
    const float alpha = dt / (dt + rc);
    float y = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        y = (1 - alpha) * y + alpha * samples[i];
        samples[i] = y;
    }
}

void deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb)
{
    if (samples.size() < 3) return;
    highShelf(samples, kTwoPi * cutoffHz / sampleRate, reductionDb);
}

void applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount, bool smoothing)
{
    removeRumble(samples, sampleRate, 80);
    if (deEssAmount < 0 && samples.size() >= 3) highShelf(samples, 37699.11F / sampleRate, deEssAmount);
    if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000);
}

}  // namespace vocalbrook::AudioPostProcessor
