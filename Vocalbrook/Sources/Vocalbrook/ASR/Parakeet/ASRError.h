#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vocalbrook {

// The batch recogniser's one error. Errors of the layers below (model runtime, audio conversion,
// array allocation) travel in their own cases with their description unchanged.
struct ASRError {
    enum class Kind {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        encoderInstantiationFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
        cancelled,
        modelFailed,  // the model runtime's own error
        audioFailed,  // the audio reader's or converter's own error
        decoderStateAllocationFailed,
    };

    Kind kind = Kind::processingFailed;
    std::string message;  // processingFailed, unsupportedPlatform, encoderInstantiationFailed; the lower layer's description
    std::filesystem::path path;  // fileAccessFailed

    static ASRError processingFailed(std::string message) { return {Kind::processingFailed, std::move(message), {}}; }
    static ASRError unsupportedPlatform(std::string message) { return {Kind::unsupportedPlatform, std::move(message), {}}; }
    static ASRError streamingConversionFailed(std::string underlying)
    {
        return {Kind::streamingConversionFailed, std::move(underlying), {}};
    }
    static ASRError fileAccessFailed(std::filesystem::path file, std::string underlying)
    {
        return {Kind::fileAccessFailed, std::move(underlying), std::move(file)};
    }
    static ASRError encoderInstantiationFailed(std::string message)
    {
        return {Kind::encoderInstantiationFailed, std::move(message), {}};
    }
    static ASRError notInitialized() { return {Kind::notInitialized, {}, {}}; }
    static ASRError invalidAudioData() { return {Kind::invalidAudioData, {}, {}}; }
    static ASRError modelLoadFailed() { return {Kind::modelLoadFailed, {}, {}}; }
    static ASRError modelCompilationFailed() { return {Kind::modelCompilationFailed, {}, {}}; }
    static ASRError cancelled() { return {Kind::cancelled, {}, {}}; }
    static ASRError modelFailed(std::string description) { return {Kind::modelFailed, std::move(description), {}}; }
    static ASRError audioFailed(std::string description) { return {Kind::audioFailed, std::move(description), {}}; }
    static ASRError decoderStateAllocationFailed(std::string description)
    {
        return {Kind::decoderStateAllocationFailed, std::move(description), {}};
    }

    std::string userMessage() const;
    friend bool operator==(const ASRError&, const ASRError&) = default;
};

std::string_view toString(ASRError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, ASRError::Kind kind);
std::ostream& operator<<(std::ostream& os, const ASRError& error);

}  // namespace vocalbrook
