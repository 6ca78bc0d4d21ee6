#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The Unicode services every front end shares, over ICU, on UTF-8 text. Invalid UTF-8 reads as
// U+FFFD wherever a function does not say otherwise.
namespace vocalbrook::G2PUnicode {

std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
std::string nfkc(std::string_view text);
std::string lowercased(std::string_view text);  // root locale
std::string uppercased(std::string_view text);  // root locale

// Extended grapheme clusters, in order.
std::vector<std::string> graphemes(std::string_view text);
std::u32string scalars(std::string_view text);
std::optional<std::u32string> scalarsStrict(std::string_view text);  // none for invalid UTF-8
std::string utf8(std::u32string_view scalars);
std::string utf8(char32_t scalar);

bool isAlphabetic(char32_t scalar) noexcept;
bool isLetter(char32_t scalar) noexcept;  // general category L*
bool isDecimalDigit(char32_t scalar) noexcept;  // any Unicode Nd
bool isNumber(char32_t scalar) noexcept;  // general category N*
bool isWhitespace(char32_t scalar) noexcept;  // White_Space
bool isPunctuation(char32_t scalar) noexcept;  // general category P*
bool isMark(char32_t scalar) noexcept;  // general category M*
bool isDiacritic(char32_t scalar) noexcept;
bool isEmoji(char32_t scalar) noexcept;
bool isUppercase(char32_t scalar) noexcept;
bool isLowercase(char32_t scalar) noexcept;
int decimalDigitValue(char32_t scalar) noexcept;  // -1 when none

// Every occurrence of `from` replaced by `to`, left to right.
std::string replacingAll(std::string text, std::string_view from, std::string_view to);

// Whether any scalar of the grapheme is a letter (general category L*).
bool containsLetter(std::string_view text);

}  // namespace vocalbrook::G2PUnicode
