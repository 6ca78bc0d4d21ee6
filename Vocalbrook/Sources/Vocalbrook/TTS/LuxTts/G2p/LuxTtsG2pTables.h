#pragma once

// What the front end's sources share: the tables a built front end holds and the fixed symbol
// sets. Not part of the public interface.

#include "Vocalbrook/TTS/LuxTts/G2p/LuxTtsG2p.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

struct LuxTtsG2p::Tables {
    std::unordered_map<std::string, Row> entries;
    std::unordered_map<std::string, PhraseEntry> phrases;
    std::size_t maxPhraseLength = 1;
    std::unordered_map<std::string, std::map<std::string, std::string>> homographs;
    FlagSets flagSets;
    std::unordered_map<std::string, std::string> letters;
};

namespace LuxTtsG2pSymbols {

inline constexpr std::string_view primaryStress = "\u02C8";
inline constexpr std::string_view secondaryStress = "\u02CC";
inline constexpr std::array<std::string_view, 6> clausePunct{",", ".", "!", "?", ";", ":"};
inline constexpr std::array<std::string_view, 19> vowelScalars{
    "a", "e", "i", "o", "u", "\u00E6", "\u0251", "\u0250", "\u0254", "\u0259",
    "\u025B", "\u025C", "\u026A", "\u028A", "\u028C", "\u0289", "\u0252", "\u025A", "\u1D7B"};
inline constexpr std::array<std::string_view, 7> voiceless{"p", "t", "k", "f", "\u03B8", "s", "\u0283"};
inline constexpr std::array<std::string_view, 4> sibilant{"s", "z", "\u0283", "\u0292"};

// Membership is decided on whole characters (grapheme clusters): "ə̃" is not "ə".
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view character)
{
    for (const std::string_view member : set) {
        if (member == character) return true;
    }
    return false;
}

inline bool isStressMark(std::string_view character) { return character == primaryStress || character == secondaryStress; }

}  // namespace LuxTtsG2pSymbols

namespace LuxTtsG2pText {

// Root-locale lower and upper case, with a byte-wise path for ASCII.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// Every right single quotation mark made an apostrophe.
std::string straightApostrophes(std::string_view text);
// Lower case with straight apostrophes: how the word-class and out-of-vocabulary rules read a word.
std::string lowerWord(std::string_view word);
std::vector<std::string> characters(std::string_view text);
// A character's letter class and case as the platform reads them: a single scalar by its
// properties, a longer cluster by its first scalar (letters) or by whether case mapping changes it.
bool isLetterCharacter(std::string_view character);
bool isUpperCharacter(std::string_view character);
bool isLowerCharacter(std::string_view character);

}  // namespace LuxTtsG2pText

}  // namespace vocalbrook
