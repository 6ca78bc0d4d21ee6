#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace vocalbrook {

// The failure type of the chunked diarizer and the parts it is built from; the memory services
// raise two of its cases.
struct DiarizerError {
    enum class Kind {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds,
    };

    Kind kind = Kind::processingFailed;
    std::string message;  // processingFailed

    static DiarizerError processingFailed(std::string message) { return {Kind::processingFailed, std::move(message)}; }
    static DiarizerError of(Kind kind) { return {kind, {}}; }

    std::string userMessage() const;
    friend bool operator==(const DiarizerError&, const DiarizerError&) = default;
};

std::string_view toString(DiarizerError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, DiarizerError::Kind kind);

}  // namespace vocalbrook
