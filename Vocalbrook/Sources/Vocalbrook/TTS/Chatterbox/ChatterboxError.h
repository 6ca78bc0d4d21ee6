#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vocalbrook {

// The one error both Chatterbox engines, multilingual and Nano, report every failure with.
struct ChatterboxError {
    enum class Kind {
        downloadFailed,
        modelNotFound,
        malformedAsset,
        unsupportedLanguage,
        textTooLong,
        generationTooLong,
        processingFailed,
        cancelled,  // a stop was requested; nothing half-done is kept
        // A file that could not be read or a JSON text that does not parse: the reader's own
        // description, passed on unchanged.
        underlying,
    };

    Kind kind = Kind::processingFailed;
    std::string text;  // the payload text; the language code of unsupportedLanguage
    std::int64_t tokens = 0;  // textTooLong, generationTooLong
    std::int64_t max = 0;  // textTooLong, generationTooLong

    static ChatterboxError downloadFailed(std::string text) { return {Kind::downloadFailed, std::move(text)}; }
    static ChatterboxError modelNotFound(std::string text) { return {Kind::modelNotFound, std::move(text)}; }
    static ChatterboxError malformedAsset(std::string text) { return {Kind::malformedAsset, std::move(text)}; }
    static ChatterboxError unsupportedLanguage(std::string code) { return {Kind::unsupportedLanguage, std::move(code)}; }
    static ChatterboxError textTooLong(std::int64_t tokens, std::int64_t max) { return {Kind::textTooLong, {}, tokens, max}; }
    static ChatterboxError generationTooLong(std::int64_t tokens, std::int64_t max)
    {
        return {Kind::generationTooLong, {}, tokens, max};
    }
    static ChatterboxError processingFailed(std::string text) { return {Kind::processingFailed, std::move(text)}; }
    static ChatterboxError cancelled() { return {Kind::cancelled, {}}; }
    static ChatterboxError underlying(std::string description) { return {Kind::underlying, std::move(description)}; }

    // The user-facing description.
    std::string userMessage() const;
    friend bool operator==(const ChatterboxError&, const ChatterboxError&) = default;
};

std::string_view toString(ChatterboxError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, ChatterboxError::Kind kind);
std::ostream& operator<<(std::ostream& os, const ChatterboxError& error);

}  // namespace vocalbrook
