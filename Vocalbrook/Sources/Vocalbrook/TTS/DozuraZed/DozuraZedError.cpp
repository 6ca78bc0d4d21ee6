#include "Vocalbrook/TTS/DozuraZed/DozuraZedError.h"

#include <ostream>
#include <utility>

namespace vocalbrook {

namespace {

DozuraZedError errorOf(DozuraZedError::Kind kind, std::string message = {})
{
    DozuraZedError error;
    error.kind = kind;
    error.message = std::move(message);
    return error;
}

DozuraZedError withPath(DozuraZedError::Kind kind, std::filesystem::path path, std::string message = {})
{
    auto error = errorOf(kind, std::move(message));
    error.path = std::move(path);
    return error;
}

DozuraZedError atStage(DozuraZedError::Kind kind, std::string stage, std::string expected, std::string got)
{
    auto error = errorOf(kind);
    error.stage = std::move(stage);
    error.expected = std::move(expected);
    error.got = std::move(got);
    return error;
}

std::string joinedVoices(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) {
            text += ", ";
        }
        text += name;
    }
    return text;
}

}  // namespace

DozuraZedError DozuraZedError::modelNotLoaded(std::string name) { return errorOf(Kind::modelNotLoaded, std::move(name)); }
DozuraZedError DozuraZedError::downloadFailed(std::string message) { return errorOf(Kind::downloadFailed, std::move(message)); }
DozuraZedError DozuraZedError::vocabMissing(std::filesystem::path path) { return withPath(Kind::vocabMissing, std::move(path)); }
DozuraZedError DozuraZedError::vocabParseFailed(std::filesystem::path path, std::string reason)
{
    return withPath(Kind::vocabParseFailed, std::move(path), std::move(reason));
}
DozuraZedError DozuraZedError::voicePackMissing(std::filesystem::path path)
{
    return withPath(Kind::voicePackMissing, std::move(path));
}
DozuraZedError DozuraZedError::voiceNotFound(std::string voice, DozuraZedVariant variant, std::vector<std::string> available)
{
    auto error = errorOf(Kind::voiceNotFound, std::move(voice));
    error.variant = variant;
    error.available = std::move(available);
    return error;
}
DozuraZedError DozuraZedError::invalidVoicePack(std::string message) { return errorOf(Kind::invalidVoicePack, std::move(message)); }
DozuraZedError DozuraZedError::phonemeSequenceTooLong(std::int64_t count)
{
    auto error = errorOf(Kind::phonemeSequenceTooLong);
    error.count = count;
    return error;
}
DozuraZedError DozuraZedError::inputProcessingFailed(std::string message)
{
    return errorOf(Kind::inputProcessingFailed, std::move(message));
}
DozuraZedError DozuraZedError::acousticFramesExceedCap(std::int64_t have, std::int64_t cap)
{
    auto error = errorOf(Kind::acousticFramesExceedCap);
    error.count = have;
    error.cap = cap;
    return error;
}
DozuraZedError DozuraZedError::predictionFailed(std::string stage, std::string underlyingDescription)
{
    return atStage(Kind::predictionFailed, std::move(stage), {}, std::move(underlyingDescription));
}
DozuraZedError DozuraZedError::unexpectedOutputShape(std::string stage, std::string expected, std::string got)
{
    return atStage(Kind::unexpectedOutputShape, std::move(stage), std::move(expected), std::move(got));
}
DozuraZedError DozuraZedError::nonFiniteModelOutput(std::string stage, std::string output)
{
    return atStage(Kind::nonFiniteModelOutput, std::move(stage), std::move(output), {});
}
DozuraZedError DozuraZedError::audioConversionFailed(std::string message)
{
    return errorOf(Kind::audioConversionFailed, std::move(message));
}
DozuraZedError DozuraZedError::cancelled() { return errorOf(Kind::cancelled); }

std::string DozuraZedError::userMessage() const
{
    switch (kind) {
    case Kind::modelNotLoaded: return "DozuraZed model '" + message + "' not loaded. Call initialize() first.";
    case Kind::downloadFailed: return "DozuraZed download failed: " + message;
    case Kind::vocabMissing: return "DozuraZed vocab.json not found at " + path.string() + ".";
    case Kind::vocabParseFailed: return "DozuraZed vocab.json at " + path.string() + " is malformed: " + message;
    case Kind::voicePackMissing: return "DozuraZed voice pack not found at " + path.string() + ".";
    case Kind::voiceNotFound:
        return "DozuraZed voice '" + message + "' is not available for the " + std::string(rawValue(variant)) +
               " variant. Available: " + joinedVoices(available);
    case Kind::invalidVoicePack: return "DozuraZed voice pack is invalid: " + message;
    case Kind::phonemeSequenceTooLong:
        // The maximum shown is always 510, whatever limit a caller applied.
        return "DozuraZed phoneme sequence has " + std::to_string(count) + " characters (max 510).";
    case Kind::inputProcessingFailed: return "DozuraZed input processing failed: " + message;
    case Kind::acousticFramesExceedCap:
        return "DozuraZed PostAlbert produced T_a=" + std::to_string(count) +
               " frames > MAX_FRAMES=" + std::to_string(cap) + ". Chunk the input.";
    case Kind::predictionFailed: return "DozuraZed stage '" + stage + "' failed: " + got;
    case Kind::unexpectedOutputShape:
        return "DozuraZed stage '" + stage + "' returned unexpected shape (expected " + expected + ", got " + got + ").";
    case Kind::nonFiniteModelOutput:
        return "DozuraZed stage '" + stage + "' returned non-finite values in '" + expected + "'.";
    case Kind::audioConversionFailed: return "DozuraZed audio conversion failed: " + message;
    case Kind::cancelled: return "DozuraZed request was cancelled.";
    }
    return "DozuraZed input processing failed: " + message;
}

std::string_view toString(DozuraZedError::Kind kind) noexcept
{
    switch (kind) {
    case DozuraZedError::Kind::modelNotLoaded: return "modelNotLoaded";
    case DozuraZedError::Kind::downloadFailed: return "downloadFailed";
    case DozuraZedError::Kind::vocabMissing: return "vocabMissing";
    case DozuraZedError::Kind::vocabParseFailed: return "vocabParseFailed";
    case DozuraZedError::Kind::voicePackMissing: return "voicePackMissing";
    case DozuraZedError::Kind::voiceNotFound: return "voiceNotFound";
    case DozuraZedError::Kind::invalidVoicePack: return "invalidVoicePack";
    case DozuraZedError::Kind::phonemeSequenceTooLong: return "phonemeSequenceTooLong";
    case DozuraZedError::Kind::inputProcessingFailed: return "inputProcessingFailed";
    case DozuraZedError::Kind::acousticFramesExceedCap: return "acousticFramesExceedCap";
    case DozuraZedError::Kind::predictionFailed: return "predictionFailed";
    case DozuraZedError::Kind::unexpectedOutputShape: return "unexpectedOutputShape";
    case DozuraZedError::Kind::nonFiniteModelOutput: return "nonFiniteModelOutput";
    case DozuraZedError::Kind::audioConversionFailed: return "audioConversionFailed";
    case DozuraZedError::Kind::cancelled: return "cancelled";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, DozuraZedError::Kind kind)
{
    return os << toString(kind);
}

}  // namespace vocalbrook
