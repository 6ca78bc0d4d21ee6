#pragma once

#include <string>
#include <string_view>

// Writes the numbers of English text as words before phonemization: clock times with am/pm,
// decades, decimals, ordinals, digit strings with a leading zero, years and plain cardinals.
// A number that cannot be read as words, or is glued to a letter, digit, point, comma or colon
// on its left, stays as written.
namespace vocalbrook::EnglishTextNormalizer {

std::string normalize(std::string_view text);

}  // namespace vocalbrook::EnglishTextNormalizer
