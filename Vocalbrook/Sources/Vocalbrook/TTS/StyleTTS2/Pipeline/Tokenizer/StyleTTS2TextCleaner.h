#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Phoneme strings to the token ids of the StyleTTS2 text models. A symbol is one user-perceived
// character (grapheme cluster): an apostrophe with a combining vertical line below is one symbol.
namespace vocalbrook::StyleTTS2TextCleaner {

std::string_view padSymbol();
const std::string& punctuation();
std::string_view letters();
const std::string& ipaLetters();

// The 177 symbols in id order, and symbol → id.
const std::vector<std::string>& symbols();
const std::unordered_map<std::string, std::int32_t>& dictionary();
int vocabularySize();

// The ids of the string's symbols that the table holds (others are dropped), after a leading
// pad id when `prependPad` is set.
std::vector<std::int32_t> encode(std::string_view text, bool prependPad);

}  // namespace vocalbrook::StyleTTS2TextCleaner
