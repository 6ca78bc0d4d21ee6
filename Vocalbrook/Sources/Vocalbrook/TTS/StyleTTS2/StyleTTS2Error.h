#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vocalbrook {

// The one error of the StyleTTS2 engine; every description names the engine.
struct StyleTTS2Error {
    enum class Kind {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedReferenceAudio,
        textTooLong,
        noBucketAvailable,
        phonemizationFailed,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
        // A failure of another component passed on unchanged (the file system while making the
        // cache folders, the grapheme-to-phoneme model, the model layer making an input array):
        // its own description.
        underlying,
    };

    Kind kind = Kind::notInitialized;
    std::string text = {};  // the file, reason or stage
    std::string detail = {};  // underlying of corruptedModel and inferenceFailed; expected of invalidTensorShape
    std::string got = {};  // invalidTensorShape
    std::int64_t tokenCount = 0;  // textTooLong, noBucketAvailable
    std::int64_t maxLength = 0;  // textTooLong

    static StyleTTS2Error modelFileNotFound(std::string file) { return {Kind::modelFileNotFound, std::move(file)}; }
    static StyleTTS2Error corruptedModel(std::string name, std::string underlying)
    {
        return {Kind::corruptedModel, std::move(name), std::move(underlying)};
    }
    static StyleTTS2Error downloadFailed(std::string text) { return {Kind::downloadFailed, std::move(text)}; }
    static StyleTTS2Error unsupportedReferenceAudio(std::string text)
    {
        return {Kind::unsupportedReferenceAudio, std::move(text)};
    }
    static StyleTTS2Error textTooLong(std::int64_t tokenCount, std::int64_t maxLength)
    {
        return {Kind::textTooLong, {}, {}, {}, tokenCount, maxLength};
    }
    static StyleTTS2Error noBucketAvailable(std::int64_t tokenCount)
    {
        return {Kind::noBucketAvailable, {}, {}, {}, tokenCount};
    }
    static StyleTTS2Error phonemizationFailed(std::string text) { return {Kind::phonemizationFailed, std::move(text)}; }
    static StyleTTS2Error inferenceFailed(std::string stage, std::string underlying)
    {
        return {Kind::inferenceFailed, std::move(stage), std::move(underlying)};
    }
    static StyleTTS2Error invalidTensorShape(std::string stage, std::string expected, std::string got)
    {
        return {Kind::invalidTensorShape, std::move(stage), std::move(expected), std::move(got)};
    }
    static StyleTTS2Error notInitialized() { return {Kind::notInitialized}; }
    static StyleTTS2Error underlying(std::string description) { return {Kind::underlying, std::move(description)}; }

    // The description shown to a user and embedded by callers.
    std::string userMessage() const;
    friend bool operator==(const StyleTTS2Error&, const StyleTTS2Error&) = default;
};

std::string_view toString(StyleTTS2Error::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, StyleTTS2Error::Kind kind);
std::ostream& operator<<(std::ostream& os, const StyleTTS2Error& error);

}  // namespace vocalbrook
