#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

// Cuts a long phoneme string into pieces an acoustic model can take, after a space or a
// punctuation mark where one is near. Lengths count characters (grapheme clusters).
namespace vocalbrook::PhonemeChunker {

// , . ; : ! ? … —
const std::set<std::string>& defaultBoundaryPunctuation();

// Pieces of at most `maxLength` characters, none with white space at either end. A `maxLength`
// below 1 reads as 1.
std::vector<std::string> chunk(std::string_view text, int maxLength,
                               const std::set<std::string>& boundaryPunctuation = defaultBoundaryPunctuation());

}  // namespace vocalbrook::PhonemeChunker
