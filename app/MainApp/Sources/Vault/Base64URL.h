#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// RFC 4648 section 5, written without "=" padding.
namespace Base64URL {

std::string encode(std::span<const std::uint8_t> bytes);
// Only the 64 symbols are accepted ("=", white space, "+" and "/" refuse); a length of
// 1 modulo 4 refuses.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace Base64URL
