#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text helpers of summary generation over UTF-8: trimming by code point, lower case, splitting.
namespace generationtext {

// Removes code points of `set` (UTF-8) from both ends.
std::string_view trimScalars(std::string_view text, std::u32string_view set);
// Removes white space and line breaks from both ends.
std::string_view trimWhitespace(std::string_view text);
// Unicode lower case (root locale).
std::string lowercased(std::string_view text);
// Pieces between separators; empty pieces dropped when asked.
std::vector<std::string_view> split(std::string_view text, char separator, bool dropEmpty);
// Runs of white space and line breaks as one space, none at the ends.
std::string collapseWhitespace(std::string_view text);
// Characters (grapheme clusters), as graphemetext::count, without the break iterator for ASCII.
std::size_t characterCount(std::string_view text);
// Characters (grapheme clusters) before byte offset `offset`.
std::size_t charactersBefore(std::string_view text, std::size_t offset);

}  // namespace generationtext
