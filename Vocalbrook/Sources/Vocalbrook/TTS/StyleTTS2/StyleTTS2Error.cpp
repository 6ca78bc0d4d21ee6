#include "Vocalbrook/TTS/StyleTTS2/StyleTTS2Error.h"

#include "Vocalbrook/TTS/StyleTTS2/StyleTTS2Constants.h"

#include <ostream>

namespace vocalbrook {

std::string StyleTTS2Error::userMessage() const
{
    switch (kind) {
    case Kind::modelFileNotFound: return "StyleTTS2 model file not found: " + text;
    case Kind::corruptedModel: return "StyleTTS2 model appears corrupted: " + text + " (" + detail + ")";
    case Kind::downloadFailed: return "StyleTTS2 download failed: " + text;
    case Kind::unsupportedReferenceAudio: return "StyleTTS2 reference audio could not be loaded: " + text;
    case Kind::textTooLong:
        return "Text produced " + std::to_string(tokenCount) + " tokens; StyleTTS2 max bucket holds "
            + std::to_string(maxLength) + ".";
    case Kind::noBucketAvailable:
        return "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) + " tokens (max bucket = "
            + std::to_string(StyleTTS2Constants::bucketTokenSizes.back()) + ").";
    case Kind::phonemizationFailed: return "StyleTTS2 phonemization failed: " + text;
    case Kind::inferenceFailed: return "StyleTTS2 " + text + " inference failed: " + detail;
    case Kind::invalidTensorShape:
        return "StyleTTS2 " + text + " tensor shape mismatch: expected " + detail + ", got " + got;
    case Kind::notInitialized: return "StyleTTS2 manager has not been initialized. Call initialize() first.";
    case Kind::underlying: return text;
    }
    return text;
}

std::string_view toString(StyleTTS2Error::Kind kind) noexcept
{
    switch (kind) {
    case StyleTTS2Error::Kind::modelFileNotFound: return "modelFileNotFound";
    case StyleTTS2Error::Kind::corruptedModel: return "corruptedModel";
    case StyleTTS2Error::Kind::downloadFailed: return "downloadFailed";
    case StyleTTS2Error::Kind::unsupportedReferenceAudio: return "unsupportedReferenceAudio";
    case StyleTTS2Error::Kind::textTooLong: return "textTooLong";
    case StyleTTS2Error::Kind::noBucketAvailable: return "noBucketAvailable";
    case StyleTTS2Error::Kind::phonemizationFailed: return "phonemizationFailed";
    case StyleTTS2Error::Kind::inferenceFailed: return "inferenceFailed";
    case StyleTTS2Error::Kind::invalidTensorShape: return "invalidTensorShape";
    case StyleTTS2Error::Kind::notInitialized: return "notInitialized";
    case StyleTTS2Error::Kind::underlying: return "underlying";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, StyleTTS2Error::Kind kind)
{
    return os << toString(kind);
}

std::ostream& operator<<(std::ostream& os, const StyleTTS2Error& error)
{
    return os << error.userMessage();
}

}  // namespace vocalbrook
