#pragma once

#include "Vocalbrook/Diarizer/Core/DiarizerTypes.h"

#include <span>

namespace vocalbrook {

// The chunked diarizer's two sanity checks: audio worth diarizing (16 kHz), and a usable embedding.
class AudioValidation {
public:
    static constexpr float sampleRate = 16000.0f;
    static constexpr float minimumDurationSeconds = 1.0f;
    static constexpr float minimumRmsEnergy = 0.01f;
    static constexpr float minimumEmbeddingMagnitude = 0.1f;

    // Every check runs; the issues come in a fixed order.
    AudioValidationResult validateAudio(std::span<const float> samples) const;
    // Non-empty, finite, and a magnitude strictly above 0.1.
    bool validateEmbedding(std::span<const float> embedding) const;

private:
    static float calculateRMSEnergy(std::span<const float> samples);
};

}  // namespace vocalbrook
