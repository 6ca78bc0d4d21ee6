#pragma once

#include <vector>

// In-place filters for synthesized speech, all in 32-bit floats; no state between calls.
namespace vocalbrook::AudioPostProcessor {

// One-pole RC high-pass; the first sample keeps its value.
void removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz);
// One-pole low-pass; the first sample keeps its value.
void smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz);
// High-shelf biquad (Audio EQ Cookbook, Q about 0.707); a negative gain cuts above the shelf.
void deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb);
// Rumble removal at 80 Hz, a 6 kHz shelf when `deEssAmount` is below zero, and a 10 kHz
// low-pass when `smoothing` is on.
void applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount, bool smoothing);

}  // namespace vocalbrook::AudioPostProcessor
