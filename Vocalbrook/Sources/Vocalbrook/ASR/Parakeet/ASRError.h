#pragma once

#include <string>

namespace vocalbrook {

// The batch recogniser's error type; only the case the clustering code raises so far.
struct ASRError {
    enum class Kind { processingFailed };

    Kind kind = Kind::processingFailed;
    std::string message;

    static ASRError processingFailed(std::string message) { return {Kind::processingFailed, std::move(message)}; }

    std::string userMessage() const { return "ASR processing failed: " + message; }
    friend bool operator==(const ASRError&, const ASRError&) = default;
};

}  // namespace vocalbrook
