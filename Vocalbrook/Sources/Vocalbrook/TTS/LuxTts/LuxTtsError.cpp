#include "Vocalbrook/TTS/LuxTts/LuxTtsError.h"

#include <ostream>

namespace vocalbrook {

std::string LuxTtsError::description() const
{
    switch (kind) {
    case Kind::downloadFailed:
        return "LuxTTS model download failed: " + text;
    case Kind::modelFileNotFound:
        return "LuxTTS model file not found: " + text;
    case Kind::corruptedModel:
        return "LuxTTS model " + text + " failed to load: " + underlying;
    case Kind::tokenizerFailed:
        return "LuxTTS tokenizer failure: " + text;
    case Kind::invalidPromptAudio:
        return "LuxTTS prompt audio invalid: " + text;
    case Kind::inputTooLong:
        return "LuxTTS input exceeds the fixed CoreML shape bucket: " + text;
    case Kind::degenerateDuration:
        return "LuxTTS duration estimate is degenerate: features length " + std::to_string(featuresLength) + " < "
            + "token count " + std::to_string(tokensCount) + " yields < 1 frame per token, which would collapse "
            + "every frame onto the pad slot (prompt too short or too many tokens)";
    case Kind::inferenceFailed:
        return "LuxTTS inference failed at " + text + ": " + underlying;
    case Kind::notInitialized:
        return "LuxTTS is not initialized. Call initialize() first.";
    }
    return text;
}

std::string_view toString(LuxTtsError::Kind kind) noexcept
{
    switch (kind) {
    case LuxTtsError::Kind::downloadFailed: return "downloadFailed";
    case LuxTtsError::Kind::modelFileNotFound: return "modelFileNotFound";
    case LuxTtsError::Kind::corruptedModel: return "corruptedModel";
    case LuxTtsError::Kind::tokenizerFailed: return "tokenizerFailed";
    case LuxTtsError::Kind::invalidPromptAudio: return "invalidPromptAudio";
    case LuxTtsError::Kind::inputTooLong: return "inputTooLong";
    case LuxTtsError::Kind::degenerateDuration: return "degenerateDuration";
    case LuxTtsError::Kind::inferenceFailed: return "inferenceFailed";
    case LuxTtsError::Kind::notInitialized: return "notInitialized";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, LuxTtsError::Kind kind) { return os << toString(kind); }

std::ostream& operator<<(std::ostream& os, const LuxTtsError& error)
{
    return os << toString(error.kind) << ": " << error.description();
}

}  // namespace vocalbrook
