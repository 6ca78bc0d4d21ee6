#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Lengths as people count them: extended grapheme clusters of UTF-8 text (a flag, an emoji
// with its skin tone, a letter with combining accents each count one).
namespace graphemetext {

std::size_t count(std::string_view utf8);

// The longest prefix of at most `limit` clusters; never splits a cluster.
std::string prefix(std::string_view utf8, std::size_t limit);

// The longest prefix of whole clusters that takes at most `maxBytes` bytes.
std::string prefixWithinBytes(std::string_view utf8, std::size_t maxBytes);

}  // namespace graphemetext
