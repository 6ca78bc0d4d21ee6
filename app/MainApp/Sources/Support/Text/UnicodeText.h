#pragma once

#include <string>
#include <string_view>

// Text rules that the application and the companion must apply alike, over UTF-8.
namespace unicodetext {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes) noexcept;

// White space and line breaks: the separators (Zs, Zl, Zp), U+0009 to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t c) noexcept;
std::string trimmed(std::string_view text);

// A code point that Unicode classes as a letter (L*) or as numeric (N*).
bool isLetterOrNumber(char32_t c) noexcept;
bool containsLetterOrNumber(std::string_view text);
// Every code point a letter, mark or number (L*, M*, N*) or one of `extra`; false when empty.
bool isWordOf(std::string_view text, std::string_view extra);

// The key two spellings collide on: NFKC, full lower-case mapping, runs of white space
// collapsed to one blank and dropped at the ends.
std::string variantKey(std::string_view text);

}  // namespace unicodetext
