#pragma once

#include "Vocalbrook/TTS/DozuraZed/DozuraZedLexicon.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The French front end's text and sound rules: tokens, elision, compounds, stress of function
// words, liaison, and the mapping of general IPA into the model's espeak-style French alphabet.
// Stateless; its tables are built once and shared read-only.
namespace vocalbrook::FrenchPhonology {

enum class Stress { primary, secondary, unstressed };

struct Token {
    std::string text;
    bool isWord = false;
    bool spaceBefore = false;
    friend bool operator==(const Token&, const Token&) = default;
};

// What a lookup found: phonemes already in the model's alphabet, or general IPA still to map.
struct Pronunciation {
    enum class Kind { lexicon, ipa };
    Kind kind = Kind::lexicon;
    std::string phonemes;
    bool hAspire = false;  // lexicon entries only
};

using LexiconPredicate = std::function<bool(const std::string& word)>;
using Lookup = std::function<std::optional<Pronunciation>(const std::string& word)>;

struct JoinPiece {
    bool isWord = false;
    std::string text;
    bool spaceBefore = false;
};

// Text level.
std::string phonemize(std::string_view text, const LexiconPredicate& isLexiconEntry, const Lookup& lookup);
std::vector<Token> tokenize(std::string_view text);
std::optional<std::pair<std::size_t, std::string>> matchPhrase(const std::vector<Token>& tokens, std::size_t at);
bool isSpelledAcronym(std::string_view text);
std::string spell(std::string_view lower);
std::pair<std::string, bool> wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup);
std::optional<Pronunciation> lookup(const std::string& word, const DozuraZedLexicon& lexicon);
bool isLexiconEntry(const std::string& word, const DozuraZedLexicon& lexicon);
std::string join(const std::vector<JoinPiece>& pieces);

// Sound level.
int lastVowelIndex(const std::u32string& scalars);
std::string addStress(std::string_view phonemes, Stress stress);
std::string stripStress(std::string_view phonemes);
bool startsWithVowel(std::string_view phonemes);
std::string mapToEspeak(std::string_view phonemes, std::string_view word);
std::string applyLiaison(std::string_view word, std::string_view phonemes);
std::vector<std::string> allMatches(std::string_view text, std::string_view pattern);

}  // namespace vocalbrook::FrenchPhonology
