#include "Vocalbrook/TTS/Chatterbox/ChatterboxError.h"

#include "Vocalbrook/TTS/Chatterbox/ChatterboxConstants.h"

#include <array>
#include <cstdio>
#include <ostream>

namespace vocalbrook {

std::string ChatterboxError::userMessage() const
{
    switch (kind) {
    case Kind::downloadFailed:
        return "Chatterbox download failed: " + text;
    case Kind::modelNotFound:
        return "Chatterbox model not found: " + text;
    case Kind::malformedAsset:
        return "Chatterbox asset is malformed: " + text;
    case Kind::unsupportedLanguage: {
        std::string codes;
        for (const auto& code : ChatterboxConstants::supportedLanguages()) {  // a std::set: ascending
            if (!codes.empty()) {
                codes += ", ";
            }
            codes += code;
        }
        return "Chatterbox language '" + text + "' is not yet supported by its text front end "
            + "(needs language-specific text preprocessing). Supported: " + codes;
    }
    case Kind::textTooLong:
        return "Text tokenizes to " + std::to_string(tokens) + " BPE tokens but the usable budget is "
            + std::to_string(max) + " (the prefill window minus the voice's conditioning); split the text";
    case Kind::generationTooLong: {
        std::array<char, 64> seconds{};
        std::snprintf(seconds.data(), seconds.size(), "%.1f", static_cast<double>(max) / 25.0);
        return "Generated " + std::to_string(tokens) + " speech tokens but the usable budget is " + std::to_string(max)
            + " \u2248 " + seconds.data()
            + " s of audio (the flow bucket minus the voice's prompt tokens); split the text or load "
              "ChatterboxNanoOutputCapacity.extended (Nano only)";
    }
    case Kind::processingFailed:
        return "Chatterbox synthesis failed: " + text;
    case Kind::cancelled:
        return "Chatterbox synthesis was cancelled.";
    case Kind::underlying:
        return text;
    }
    return text;
}

std::string_view toString(ChatterboxError::Kind kind) noexcept
{
    switch (kind) {
    case ChatterboxError::Kind::downloadFailed: return "downloadFailed";
    case ChatterboxError::Kind::modelNotFound: return "modelNotFound";
    case ChatterboxError::Kind::malformedAsset: return "malformedAsset";
    case ChatterboxError::Kind::unsupportedLanguage: return "unsupportedLanguage";
    case ChatterboxError::Kind::textTooLong: return "textTooLong";
    case ChatterboxError::Kind::generationTooLong: return "generationTooLong";
    case ChatterboxError::Kind::processingFailed: return "processingFailed";
    case ChatterboxError::Kind::cancelled: return "cancelled";
    case ChatterboxError::Kind::underlying: return "underlying";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, ChatterboxError::Kind kind) { return os << toString(kind); }

std::ostream& operator<<(std::ostream& os, const ChatterboxError& error)
{
    return os << toString(error.kind) << ": " << error.userMessage();
}

}  // namespace vocalbrook
