#include "DiarizerError.h"

#include <ostream>

namespace vocalbrook {

std::string DiarizerError::userMessage() const
{
    switch (kind) {
    case Kind::processingFailed: return "Processing failed: " + message;
    case Kind::notInitialized: return "Diarization system not initialized. Call initialize() first.";
    case Kind::modelDownloadFailed: return "Failed to download required models.";
    case Kind::modelCompilationFailed: return "Failed to compile CoreML models.";
    case Kind::embeddingExtractionFailed: return "Failed to extract speaker embedding from audio.";
    case Kind::invalidAudioData: return "Invalid audio data provided.";
    case Kind::memoryAllocationFailed: return "Failed to allocate ANE-aligned memory.";
    case Kind::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
    }
    return "Processing failed: " + message;
}

std::string_view toString(DiarizerError::Kind kind) noexcept
{
    switch (kind) {
    case DiarizerError::Kind::processingFailed: return "processingFailed";
    case DiarizerError::Kind::notInitialized: return "notInitialized";
    case DiarizerError::Kind::modelDownloadFailed: return "modelDownloadFailed";
    case DiarizerError::Kind::modelCompilationFailed: return "modelCompilationFailed";
    case DiarizerError::Kind::embeddingExtractionFailed: return "embeddingExtractionFailed";
    case DiarizerError::Kind::invalidAudioData: return "invalidAudioData";
    case DiarizerError::Kind::memoryAllocationFailed: return "memoryAllocationFailed";
    case DiarizerError::Kind::invalidArrayBounds: return "invalidArrayBounds";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, DiarizerError::Kind kind)
{
    return os << toString(kind);
}

}  // namespace vocalbrook
