#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// The one error the Supertonic-3 engine reports every failure with.
struct Supertonic3Error {
    enum class Kind {
        modelFileNotFound,  // text: the file name
        corruptedModel,  // text: the file name; underlying
        downloadFailed,  // text
        unsupportedLanguage,  // text: the code
        voiceStyleLoadFailed,  // text: the path; underlying
        voiceStyleShapeMismatch,  // text: the component; expectedDims, gotDims
        unicodeIndexerLoadFailed,  // text
        configLoadFailed,  // text; never raised: an unreadable tts.json falls back to the defaults
        textTooLong,  // charCount, maxLength; never raised
        inferenceFailed,  // text: the stage; underlying
        invalidTensorShape,  // text: the stage; expected, got
        notInitialized,
        emptyText,
        // A caller's value the engine cannot work with (a negative step count, a non-finite speed
        // or pause): refused before any model runs.
        invalidArgument,  // text
        // A lower layer's failure passed on with its own description (the cache folder).
        underlying,  // text
    };

    Kind kind = Kind::notInitialized;
    std::string text{};
    std::string underlyingText{};
    std::string expected{};
    std::string got{};
    std::vector<std::int64_t> expectedDims{};
    std::vector<std::int64_t> gotDims{};
    std::int64_t charCount = 0;
    std::int64_t maxLength = 0;

    static Supertonic3Error modelFileNotFound(std::string fileName) { return {Kind::modelFileNotFound, std::move(fileName)}; }
    static Supertonic3Error corruptedModel(std::string fileName, std::string underlying)
    {
        return {Kind::corruptedModel, std::move(fileName), std::move(underlying)};
    }
    static Supertonic3Error downloadFailed(std::string text) { return {Kind::downloadFailed, std::move(text)}; }
    static Supertonic3Error unsupportedLanguage(std::string code) { return {Kind::unsupportedLanguage, std::move(code)}; }
    static Supertonic3Error voiceStyleLoadFailed(std::string path, std::string underlying)
    {
        return {Kind::voiceStyleLoadFailed, std::move(path), std::move(underlying)};
    }
    static Supertonic3Error voiceStyleShapeMismatch(std::string component, std::vector<std::int64_t> expected,
                                                    std::vector<std::int64_t> got)
    {
        return {Kind::voiceStyleShapeMismatch, std::move(component), {}, {}, {}, std::move(expected), std::move(got)};
    }
    static Supertonic3Error unicodeIndexerLoadFailed(std::string text) { return {Kind::unicodeIndexerLoadFailed, std::move(text)}; }
    static Supertonic3Error configLoadFailed(std::string text) { return {Kind::configLoadFailed, std::move(text)}; }
    static Supertonic3Error textTooLong(std::int64_t charCount, std::int64_t maxLength)
    {
        return {Kind::textTooLong, {}, {}, {}, {}, {}, {}, charCount, maxLength};
    }
    static Supertonic3Error inferenceFailed(std::string stage, std::string underlying)
    {
        return {Kind::inferenceFailed, std::move(stage), std::move(underlying)};
    }
    static Supertonic3Error invalidTensorShape(std::string stage, std::string expected, std::string got)
    {
        return {Kind::invalidTensorShape, std::move(stage), {}, std::move(expected), std::move(got)};
    }
    static Supertonic3Error notInitialized() { return {Kind::notInitialized, {}}; }
    static Supertonic3Error emptyText() { return {Kind::emptyText, {}}; }
    static Supertonic3Error invalidArgument(std::string text) { return {Kind::invalidArgument, std::move(text)}; }
    static Supertonic3Error underlying(std::string description) { return {Kind::underlying, std::move(description)}; }

    // The user-facing description.
    std::string userMessage() const;
    friend bool operator==(const Supertonic3Error&, const Supertonic3Error&) = default;
};

// "[1, 8, 16]"
std::string dimsText(const std::vector<std::int64_t>& dims);

std::string_view toString(Supertonic3Error::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, Supertonic3Error::Kind kind);
std::ostream& operator<<(std::ostream& os, const Supertonic3Error& error);

}  // namespace vocalbrook
