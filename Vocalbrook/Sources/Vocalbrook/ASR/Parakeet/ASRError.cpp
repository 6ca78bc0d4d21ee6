#include "ASRError.h"

#include <ostream>

namespace vocalbrook {

std::string ASRError::userMessage() const
{
    switch (kind) {
    case Kind::processingFailed: return "ASR processing failed: " + message;
    case Kind::unsupportedPlatform: return message;
    case Kind::streamingConversionFailed: return "Streaming audio conversion failed: " + message;
    case Kind::fileAccessFailed: return "Failed to access audio file at " + path.string() + ": " + message;
    case Kind::encoderInstantiationFailed: return "Encoder ANE program failed to instantiate: " + message;
    case Kind::notInitialized: return "AsrManager not initialized. Call initialize() first.";
    case Kind::invalidAudioData: return "Invalid audio data provided. Must be at least 300ms of 16kHz audio.";
    case Kind::modelLoadFailed: return "Failed to load Parakeet CoreML models.";
    case Kind::modelCompilationFailed: return "CoreML model compilation failed after recovery attempts.";
    case Kind::cancelled: return "The transcription was cancelled.";
    case Kind::modelFailed: return message;
    case Kind::audioFailed: return message;
    case Kind::decoderStateAllocationFailed: return "Failed to allocate decoder state: " + message;
    }
    return message;
}

std::string_view toString(ASRError::Kind kind) noexcept
{
    switch (kind) {
    case ASRError::Kind::processingFailed: return "processingFailed";
    case ASRError::Kind::unsupportedPlatform: return "unsupportedPlatform";
    case ASRError::Kind::streamingConversionFailed: return "streamingConversionFailed";
    case ASRError::Kind::fileAccessFailed: return "fileAccessFailed";
    case ASRError::Kind::encoderInstantiationFailed: return "encoderInstantiationFailed";
    case ASRError::Kind::notInitialized: return "notInitialized";
    case ASRError::Kind::invalidAudioData: return "invalidAudioData";
    case ASRError::Kind::modelLoadFailed: return "modelLoadFailed";
    case ASRError::Kind::modelCompilationFailed: return "modelCompilationFailed";
    case ASRError::Kind::cancelled: return "cancelled";
    case ASRError::Kind::modelFailed: return "modelFailed";
    case ASRError::Kind::audioFailed: return "audioFailed";
    case ASRError::Kind::decoderStateAllocationFailed: return "decoderStateAllocationFailed";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, ASRError::Kind kind)
{
    return os << toString(kind);
}

std::ostream& operator<<(std::ostream& os, const ASRError& error)
{
    return os << error.kind << ": " << error.userMessage();
}

}  // namespace vocalbrook
