#pragma once

#include <string>
#include <string_view>

// The two trimming sets the stored texts of a meeting are read with, over UTF-8.
namespace texttrim {

// Space separators (Unicode category Zs) and the tab: "blanks". Line breaks are not blanks.
bool isBlank(char32_t c) noexcept;
// Blanks, the other separators (Zl, Zp) and the line breaks U+000A to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t c) noexcept;

std::string_view trimBlanks(std::string_view text) noexcept;
std::string_view trimWhitespaceAndNewlines(std::string_view text) noexcept;

// Every "\r\n" replaced by "\n".
std::string normalizeLineEnds(std::string_view text);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes) noexcept;

}  // namespace texttrim
