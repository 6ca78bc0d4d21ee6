#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ICU regular expressions over UTF-8 text, no options. A pattern that does not compile makes
// each operation do nothing: the text comes back unchanged, nothing matches.
namespace vocalbrook::G2PRegex {

// One piece of a text cut at the matches of a pattern: the text before a match, then the match.
struct Piece {
    std::string text;
    bool isMatch = false;
};

// The text cut into pieces at every non-overlapping match, left to right; none when the pattern
// does not compile.
std::optional<std::vector<Piece>> split(std::string_view text, std::string_view pattern);
bool contains(std::string_view text, std::string_view pattern);
bool matchesWhole(std::string_view text, std::string_view pattern);
std::string replaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);
std::string replaceFirst(std::string_view text, std::string_view pattern, std::string_view replacement);
// Capture group 1 of every match, skipping matches where it did not take part.
std::vector<std::string> group1OfAll(std::string_view text, std::string_view pattern);

}  // namespace vocalbrook::G2PRegex
