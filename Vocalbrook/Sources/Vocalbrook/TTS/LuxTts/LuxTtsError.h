#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace vocalbrook {

// The one error every part of the LuxTts engine reports with; `description()` is its user sentence.
struct LuxTtsError {
    enum class Kind {
        downloadFailed,
        modelFileNotFound,  // text: the path inside the repository
        corruptedModel,  // text: the name; underlying
        tokenizerFailed,
        invalidPromptAudio,
        inputTooLong,
        degenerateDuration,  // featuresLength, tokensCount
        inferenceFailed,  // text: the stage; underlying
        notInitialized,
    };

    Kind kind = Kind::notInitialized;
    std::string text;
    std::string underlying;
    std::int64_t featuresLength = 0;
    std::int64_t tokensCount = 0;

    static LuxTtsError downloadFailed(std::string text) { return make(Kind::downloadFailed, std::move(text)); }
    static LuxTtsError modelFileNotFound(std::string path) { return make(Kind::modelFileNotFound, std::move(path)); }
    static LuxTtsError corruptedModel(std::string name, std::string underlying)
    {
        return make(Kind::corruptedModel, std::move(name), std::move(underlying));
    }
    static LuxTtsError tokenizerFailed(std::string text) { return make(Kind::tokenizerFailed, std::move(text)); }
    static LuxTtsError invalidPromptAudio(std::string text) { return make(Kind::invalidPromptAudio, std::move(text)); }
    static LuxTtsError inputTooLong(std::string text) { return make(Kind::inputTooLong, std::move(text)); }
    static LuxTtsError degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount)
    {
        auto error = make(Kind::degenerateDuration);
        error.featuresLength = featuresLength;
        error.tokensCount = tokensCount;
        return error;
    }
    static LuxTtsError inferenceFailed(std::string stage, std::string underlying)
    {
        return make(Kind::inferenceFailed, std::move(stage), std::move(underlying));
    }
    static LuxTtsError notInitialized() { return make(Kind::notInitialized); }

    std::string description() const;
    friend bool operator==(const LuxTtsError&, const LuxTtsError&) = default;

private:
    static LuxTtsError make(Kind kind, std::string text = {}, std::string underlying = {})
    {
        LuxTtsError error;
        error.kind = kind;
        error.text = std::move(text);
        error.underlying = std::move(underlying);
        return error;
    }
};

std::string_view toString(LuxTtsError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, LuxTtsError::Kind kind);
std::ostream& operator<<(std::ostream& os, const LuxTtsError& error);

}  // namespace vocalbrook
