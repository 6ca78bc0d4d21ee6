#pragma once

#include "Vocalbrook/TTS/DozuraZed/DozuraZedVariant.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// The error of the Kokoro engine, its assets and its language front ends.
struct DozuraZedError {
    enum class Kind {
        modelNotLoaded,
        downloadFailed,
        vocabMissing,
        vocabParseFailed,
        voicePackMissing,
        voiceNotFound,
        invalidVoicePack,
        phonemeSequenceTooLong,
        inputProcessingFailed,
        acousticFramesExceedCap,
        predictionFailed,
        unexpectedOutputShape,
        nonFiniteModelOutput,
        audioConversionFailed,
        cancelled,  // a stop was requested; nothing half-done is kept
    };

    Kind kind = Kind::inputProcessingFailed;
    std::string message;  // name, message or reason; the voice of voiceNotFound
    std::filesystem::path path;  // vocabMissing, vocabParseFailed, voicePackMissing
    DozuraZedVariant variant = DozuraZedVariant::english;  // voiceNotFound
    std::vector<std::string> available;  // voiceNotFound
    std::int64_t count = 0;  // phonemeSequenceTooLong; `have` of acousticFramesExceedCap
    std::int64_t cap = 0;  // acousticFramesExceedCap
    std::string stage;  // predictionFailed, unexpectedOutputShape, nonFiniteModelOutput
    std::string expected;  // unexpectedOutputShape; the output name of nonFiniteModelOutput
    std::string got;  // unexpectedOutputShape; the underlying description of predictionFailed

    static DozuraZedError modelNotLoaded(std::string name);
    static DozuraZedError downloadFailed(std::string message);
    static DozuraZedError vocabMissing(std::filesystem::path path);
    static DozuraZedError vocabParseFailed(std::filesystem::path path, std::string reason);
    static DozuraZedError voicePackMissing(std::filesystem::path path);
    static DozuraZedError voiceNotFound(std::string voice, DozuraZedVariant variant, std::vector<std::string> available);
    static DozuraZedError invalidVoicePack(std::string message);
    static DozuraZedError phonemeSequenceTooLong(std::int64_t count);
    static DozuraZedError inputProcessingFailed(std::string message);
    static DozuraZedError acousticFramesExceedCap(std::int64_t have, std::int64_t cap);
    // Keeps the underlying error's own description.
    static DozuraZedError predictionFailed(std::string stage, std::string underlyingDescription);
    static DozuraZedError unexpectedOutputShape(std::string stage, std::string expected, std::string got);
    static DozuraZedError nonFiniteModelOutput(std::string stage, std::string output);
    static DozuraZedError audioConversionFailed(std::string message);
    static DozuraZedError cancelled();

    std::string userMessage() const;
    friend bool operator==(const DozuraZedError&, const DozuraZedError&) = default;
};

std::string_view toString(DozuraZedError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, DozuraZedError::Kind kind);

}  // namespace vocalbrook
