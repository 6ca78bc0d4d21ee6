#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace digest {

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::span<const std::byte> bytes);
std::string sha256Hex(std::string_view text);

// The first `hexDigits` digits of sha256Hex(text): how identifiers that must not leak are logged.
std::string sha256Prefix(std::string_view text, std::size_t hexDigits = 8);

}  // namespace digest
