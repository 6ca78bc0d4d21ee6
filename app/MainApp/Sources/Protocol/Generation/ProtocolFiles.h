#pragma once

#include "Support/FileSystem.h"

#include <expected>
#include <filesystem>
#include <string_view>

// A summary or a transcript written as a text file named after the meeting's base name
// (MeetingFileBasename). The file is created owner-only; an existing one is replaced.
namespace ProtocolFiles {

// dir/basename.md
[[nodiscard]] std::expected<std::filesystem::path, FileSystemError> saveProtocol(
    std::string_view text, std::string_view basename, const std::filesystem::path& dir);
// dir/basename.txt
[[nodiscard]] std::expected<std::filesystem::path, FileSystemError> saveTranscript(
    std::string_view text, std::string_view basename, const std::filesystem::path& dir);

}  // namespace ProtocolFiles
