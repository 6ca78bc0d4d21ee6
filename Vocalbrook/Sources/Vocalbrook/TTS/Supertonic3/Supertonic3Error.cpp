#include "Vocalbrook/TTS/Supertonic3/Supertonic3Error.h"

#include "Vocalbrook/TTS/Supertonic3/Supertonic3Constants.h"

#include <ostream>

namespace vocalbrook {

std::string dimsText(const std::vector<std::int64_t>& dims)
{
    std::string text = "[";
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(dims[i]);
    }
    return text + "]";
}

std::string Supertonic3Error::userMessage() const
{
    switch (kind) {
    case Kind::modelFileNotFound: return "Supertonic3 model file not found: " + text;
    case Kind::corruptedModel: return "Supertonic3 model appears corrupted: " + text + " (" + underlyingText + ")";
    case Kind::downloadFailed: return "Supertonic3 download failed: " + text;
    case Kind::unsupportedLanguage: {
        std::string codes;
        for (const std::string_view code : Supertonic3Constants::availableLanguages) {
            if (!codes.empty()) codes += ", ";
            codes += code;
        }
        return "Supertonic3 unsupported language '" + text + "'. Available: " + codes;
    }
    case Kind::voiceStyleLoadFailed: return "Supertonic3 voice style load failed at " + text + ": " + underlyingText;
    case Kind::voiceStyleShapeMismatch:
        return "Supertonic3 voice style " + text + " shape mismatch: expected " + dimsText(expectedDims) + ", got "
            + dimsText(gotDims);
    case Kind::unicodeIndexerLoadFailed: return "Supertonic3 unicode_indexer.json load failed: " + text;
    case Kind::configLoadFailed: return "Supertonic3 tts.json load failed: " + text;
    case Kind::textTooLong:
        return "Supertonic3 input chunk has " + std::to_string(charCount) + " chars; max chunk length is "
            + std::to_string(maxLength) + ".";
    case Kind::inferenceFailed: return "Supertonic3 " + text + " inference failed: " + underlyingText;
    case Kind::invalidTensorShape: return "Supertonic3 " + text + " tensor shape mismatch: expected " + expected + ", got " + got;
    case Kind::notInitialized: return "Supertonic3 manager has not been initialized. Call initialize() first.";
    case Kind::emptyText: return "Supertonic3 received empty text after normalization.";
    case Kind::invalidArgument: return "Supertonic3 refused the request: " + text;
    case Kind::underlying: return text;
    }
    return text;
}

std::string_view toString(Supertonic3Error::Kind kind) noexcept
{
    using K = Supertonic3Error::Kind;
    switch (kind) {
    case K::modelFileNotFound: return "modelFileNotFound";
    case K::corruptedModel: return "corruptedModel";
    case K::downloadFailed: return "downloadFailed";
    case K::unsupportedLanguage: return "unsupportedLanguage";
    case K::voiceStyleLoadFailed: return "voiceStyleLoadFailed";
    case K::voiceStyleShapeMismatch: return "voiceStyleShapeMismatch";
    case K::unicodeIndexerLoadFailed: return "unicodeIndexerLoadFailed";
    case K::configLoadFailed: return "configLoadFailed";
    case K::textTooLong: return "textTooLong";
    case K::inferenceFailed: return "inferenceFailed";
    case K::invalidTensorShape: return "invalidTensorShape";
    case K::notInitialized: return "notInitialized";
    case K::emptyText: return "emptyText";
    case K::invalidArgument: return "invalidArgument";
    case K::underlying: return "underlying";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, Supertonic3Error::Kind kind)
{
    return os << toString(kind);
}

std::ostream& operator<<(std::ostream& os, const Supertonic3Error& error)
{
    return os << error.kind << ": " << error.userMessage();
}

}  // namespace vocalbrook
