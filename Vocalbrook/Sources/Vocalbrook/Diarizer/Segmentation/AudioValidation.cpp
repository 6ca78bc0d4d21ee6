#include "AudioValidation.h"

#include <cmath>

namespace vocalbrook {

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) const
{
    AudioValidationResult result;
    result.durationSeconds = static_cast<float>(samples.size()) / sampleRate;
    if (result.durationSeconds < minimumDurationSeconds) result.issues.emplace_back("Audio too short (minimum 1 second)");
    if (samples.empty()) result.issues.emplace_back("No audio data");
    // A NaN energy compares false, so a NaN sample adds no quiet issue.
    if (calculateRMSEnergy(samples) < minimumRmsEnergy) result.issues.emplace_back("Audio too quiet or silent");
    result.isValid = result.issues.empty();
    return result;
}

bool AudioValidation::validateEmbedding(std::span<const float> embedding) const
{
    if (embedding.empty()) return false;
    for (const float value : embedding)
        if (!std::isfinite(value)) return false;
    float squares = 0.0f;
    for (const float value : embedding) squares += value * value;
    return std::sqrt(squares) > minimumEmbeddingMagnitude;
}

float AudioValidation::calculateRMSEnergy(std::span<const float> samples)
{
    if (samples.empty()) return 0.0f;
    float sum = 0.0f;
    for (const float sample : samples) sum += sample * sample;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

}  // namespace vocalbrook
