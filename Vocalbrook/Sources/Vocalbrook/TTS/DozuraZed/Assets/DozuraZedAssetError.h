#pragma once

#include "Vocalbrook/TTS/DozuraZed/DozuraZedError.h"

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

namespace vocalbrook {

// The file system's own error while reading an asset, passed on unchanged.
struct DozuraZedFileError {
    std::filesystem::path path;
    std::error_code error;

    std::string userMessage() const;
    friend bool operator==(const DozuraZedFileError&, const DozuraZedFileError&) = default;
};

// The JSON reader's own error (text that is not JSON), passed on unchanged.
struct DozuraZedJsonError {
    std::string detail;  // the reader's message

    std::string userMessage() const;
    friend bool operator==(const DozuraZedJsonError&, const DozuraZedJsonError&) = default;
};

// What reading the vocabulary or a voice pack fails with.
using DozuraZedAssetError = std::variant<DozuraZedError, DozuraZedFileError, DozuraZedJsonError>;

std::string userMessage(const DozuraZedAssetError& error);

// The whole file's bytes, or the system's error for it.
std::expected<std::string, DozuraZedFileError> readDozuraZedAssetFile(const std::filesystem::path& file);

}  // namespace vocalbrook
