#pragma once

#include <string>
#include <string_view>
#include <vector>

// The Unicode operations of the vocabulary code, over UTF-8 (ICU underneath).
namespace vocalbrook::VocabularyText {

std::string lowercased(std::string_view text);  // full lowercase mapping, no locale
std::string uppercased(std::string_view text);
std::string nfkc(std::string_view text);
// "NFD; [:Mn:] Remove; NFC".
std::string foldDiacritics(std::string_view text);
// User-perceived characters (extended grapheme clusters).
std::vector<std::string> characters(std::string_view text);
std::size_t characterCount(std::string_view text);
std::u32string codePoints(std::string_view text);
std::string fromCodePoints(std::u32string_view codePoints);
std::string fromCodePoint(char32_t codePoint);
bool isValidUtf8(std::string_view text);

}  // namespace vocalbrook::VocabularyText
