#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace vocalbrook {

// The error of the shared synthesis assets; every case carries one text.
struct TTSError {
    enum class Kind {
        downloadFailed,
        corruptedModel,
        modelNotFound,
        processingFailed,
    };

    Kind kind = Kind::processingFailed;
    std::string text;

    static TTSError downloadFailed(std::string text) { return {Kind::downloadFailed, std::move(text)}; }
    static TTSError corruptedModel(std::string text) { return {Kind::corruptedModel, std::move(text)}; }
    static TTSError modelNotFound(std::string text) { return {Kind::modelNotFound, std::move(text)}; }
    static TTSError processingFailed(std::string text) { return {Kind::processingFailed, std::move(text)}; }

    std::string userMessage() const;
    friend bool operator==(const TTSError&, const TTSError&) = default;
};

std::string_view toString(TTSError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, TTSError::Kind kind);

}  // namespace vocalbrook
