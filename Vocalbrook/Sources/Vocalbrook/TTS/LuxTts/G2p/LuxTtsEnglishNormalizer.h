#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// English text rewritten for the LuxTts front end: typographic punctuation folded to ASCII,
// common abbreviations expanded, amounts and numbers written as words. Case and whitespace are
// left alone (the front end collapses the doubled spaces the expansions leave). Pure functions
// over constant tables; safe from any thread.
namespace vocalbrook::LuxTtsEnglishNormalizer {

// mapPunctuations, then expandAbbreviations, then normalizeNumbers.
std::string normalize(std::string_view text);

std::string mapPunctuations(std::string_view text);
std::string expandAbbreviations(std::string_view text);
std::string normalizeNumbers(std::string_view text);

// "one thousand, two hundred thirty-four"; no "and"; negatives read "minus ...".
std::string cardinalWords(std::int64_t n);
// The leading digits of `text` as an ordinal ("21st" -> "twenty-first"); the text unchanged when
// they do not read as a 64-bit integer.
std::string ordinalWords(std::string_view text);
// The last word of a cardinal phrase made ordinal ("twenty" -> "twentieth").
std::string ordinalize(std::string_view words);

// The number rules' expansions; each result starts and ends with a space.
std::string expandNumber(std::int64_t n);
std::string expandDollars(std::string_view amount);
std::string expandFraction(std::int64_t numerator, std::int64_t denominator);

}  // namespace vocalbrook::LuxTtsEnglishNormalizer
