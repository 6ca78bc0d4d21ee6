#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Writes the numbers of a Spanish or French text as words, so the front ends only see letters:
// integers with or without digit grouping, decimals and percentages. Signs, ordinals, currencies,
// dates and times have no rules: their digits are read as plain numbers.
namespace vocalbrook::RomanceNumberNormalizer {

enum class Language { spanish, french };

// Every number found replaced in place by its words; everything else copied unchanged.
std::string normalize(std::string_view text, Language language);

// The words of a value that is zero or positive.
std::string spanish(std::int64_t value);
std::string french(std::int64_t value);

}  // namespace vocalbrook::RomanceNumberNormalizer
