#include "VadTypes.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace vocalbrook {

VadState VadState::initial()
{
    return VadState{std::vector<float>(stateWidth, 0.0f), std::vector<float>(stateWidth, 0.0f),
                    std::vector<float>(contextLength, 0.0f)};
}

std::string VadError::userMessage() const
{
    switch (kind) {
    case Kind::modelProcessingFailed: return "Model processing failed: " + message;
    case Kind::notInitialized: return "VAD system not initialized";
    case Kind::modelLoadingFailed: return "Failed to load VAD model";
    case Kind::audioConversionFailed:
        return conversionError ? conversionError->userMessage() : AudioConverterError::conversionFailed().userMessage();
    }
    return "Model processing failed: " + message;
}

std::string_view toString(VadError::Kind kind) noexcept
{
    switch (kind) {
    case VadError::Kind::modelProcessingFailed: return "modelProcessingFailed";
    case VadError::Kind::notInitialized: return "notInitialized";
    case VadError::Kind::modelLoadingFailed: return "modelLoadingFailed";
    case VadError::Kind::audioConversionFailed: return "audioConversionFailed";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, VadError::Kind kind)
{
    return os << toString(kind);
}

bool VadSegmentationConfig::isValid() const
{
    const auto atLeastZero = [](double value) { return !std::isnan(value) && value >= 0.0; };
    const auto unit = [](float value) { return !std::isnan(value) && value >= 0.0f && value <= 1.0f; };
    return atLeastZero(minSpeechDuration) && atLeastZero(minSilenceDuration) && !std::isnan(maxSpeechDuration)
        && maxSpeechDuration > 0.0 && atLeastZero(speechPadding) && unit(silenceThresholdForSplit)
        && (!negativeThreshold || unit(*negativeThreshold)) && atLeastZero(negativeThresholdOffset)
        && atLeastZero(minSilenceAtMaxSpeech);
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const
{
    if (negativeThreshold) return *negativeThreshold;
    return std::max(baseThreshold - negativeThresholdOffset, 0.01f);
}

std::string_view toString(VadStreamEvent::Kind kind) noexcept
{
    switch (kind) {
    case VadStreamEvent::Kind::speechStart: return "speechStart";
    case VadStreamEvent::Kind::speechEnd: return "speechEnd";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, VadStreamEvent::Kind kind)
{
    return os << toString(kind);
}

}  // namespace vocalbrook
