#include "Vocalbrook/TTS/Inflect/InflectVariant.h"

#include <ostream>

namespace vocalbrook {

std::string_view rawValue(InflectVariant variant) noexcept
{
    return variant == InflectVariant::micro ? "micro" : "nano";
}

std::optional<InflectVariant> inflectVariantFromRawValue(std::string_view text) noexcept
{
    if (text == "micro") return InflectVariant::micro;
    if (text == "nano") return InflectVariant::nano;
    return std::nullopt;
}

Repo repoOf(InflectVariant variant) noexcept
{
    return variant == InflectVariant::micro ? Repo::inflectMicro : Repo::inflectNano;
}

std::ostream& operator<<(std::ostream& os, InflectVariant variant)
{
    return os << rawValue(variant);
}

std::string InflectError::userMessage() const
{
    switch (kind) {
    case Kind::downloadFailed: return "Inflect model download failed: " + text;
    case Kind::modelFileNotFound: return "Inflect model file not found: " + text;
    case Kind::corruptedModel: return "Inflect model " + text + " failed to load: " + detail;
    case Kind::phonemizationFailed: return "Inflect phonemization failed: " + text;
    case Kind::inputProcessingFailed: return "Inflect input processing failed: " + text;
    case Kind::durationOverflow:
        return "Predicted duration " + std::to_string(frames) + " frames exceeds the largest bucket (" + std::to_string(maxFrames)
            + "); shorten the input chunk.";
    case Kind::predictionFailed: return "Inflect CoreML prediction failed: " + text;
    case Kind::notInitialized: return "Inflect backend is not initialized; call initialize() first.";
    case Kind::underlying: return text;
    }
    return text;
}

std::string_view toString(InflectError::Kind kind) noexcept
{
    switch (kind) {
    case InflectError::Kind::downloadFailed: return "downloadFailed";
    case InflectError::Kind::modelFileNotFound: return "modelFileNotFound";
    case InflectError::Kind::corruptedModel: return "corruptedModel";
    case InflectError::Kind::phonemizationFailed: return "phonemizationFailed";
    case InflectError::Kind::inputProcessingFailed: return "inputProcessingFailed";
    case InflectError::Kind::durationOverflow: return "durationOverflow";
    case InflectError::Kind::predictionFailed: return "predictionFailed";
    case InflectError::Kind::notInitialized: return "notInitialized";
    case InflectError::Kind::underlying: return "underlying";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, InflectError::Kind kind)
{
    return os << toString(kind);
}

std::ostream& operator<<(std::ostream& os, const InflectError& error)
{
    return os << error.userMessage();
}

}  // namespace vocalbrook
