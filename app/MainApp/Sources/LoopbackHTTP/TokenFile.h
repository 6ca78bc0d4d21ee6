#pragma once

#include "Support/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

// The bearer token the assistant API expects, kept in an owner-only file that the companion reads.
namespace LoopbackServerSecurity {

using RandomBytes = std::function<bool(std::span<std::uint8_t>)>;
bool systemRandomBytes(std::span<std::uint8_t> buffer);  // RAND_bytes

// 32 random bytes as 64 lower-case hex digits (a random UUID if the source fails), written
// atomically with mode 0600: a reader never sees half a token.
std::expected<std::string, FileSystemError> rotateToken(const std::filesystem::path& location,
                                                        const RandomBytes& source = systemRandomBytes);
// The file's text, trimmed; none when missing, not UTF-8 or blank.
std::optional<std::string> readToken(const std::filesystem::path& location);

}  // namespace LoopbackServerSecurity
