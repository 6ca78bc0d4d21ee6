#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vocalbrook::utf8 {

// Decodes UTF-8. Lenient: each invalid sequence becomes U+FFFD. Strict: none on the first one.
std::u32string decodeLenient(std::string_view bytes);
std::optional<std::u32string> decodeStrict(std::string_view bytes);
std::string encode(std::u32string_view text);

// Trims white space and line breaks (the Unicode White_Space characters) at both ends.
std::u32string_view trimWhitespaceAndNewlines(std::u32string_view text) noexcept;

}  // namespace vocalbrook::utf8
