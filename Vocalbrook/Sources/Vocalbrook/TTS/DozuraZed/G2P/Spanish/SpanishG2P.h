#pragma once

#include "Vocalbrook/TTS/DozuraZed/DozuraZedLexicon.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The Spanish front end: sentences to one phoneme string (words, stress of function words, the
// lexicon, spelled acronyms, allophones across words), and the word rules under it (letters to
// phones, syllables, stress, allophones). Pure functions over constant tables; never fails.
namespace vocalbrook::SpanishG2P {

enum class Stress { primary, secondary, none };
enum class SegmentKind { consonant, vowel, glide };

struct Segment {
    std::string phone;  // may be empty: a word-internal h
    SegmentKind kind = SegmentKind::consonant;
    bool accented = false;
    friend bool operator==(const Segment&, const Segment&) = default;
};

struct Syllable {
    std::vector<std::size_t> onset;
    std::vector<std::size_t> nucleus;
    std::vector<std::size_t> coda;
    friend bool operator==(const Syllable&, const Syllable&) = default;
};

struct Token {
    std::string text;
    bool isWord = false;
    friend bool operator==(const Token&, const Token&) = default;
};

// Sentence level.
std::string phonemize(std::string_view text, const DozuraZedLexicon& lexicon);
std::vector<Token> tokenize(std::string_view text);
bool isAcronym(std::string_view word);
std::string spell(std::string_view word);

// Word level.
std::string phonemizeWord(std::string_view word, Stress stress);
std::string foldForeign(std::string_view text);
std::vector<Segment> segment(std::u32string_view characters);
std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segments);
std::size_t stressedSyllable(std::string_view word, const std::vector<Segment>& segments,
                             const std::vector<Syllable>& syllables);
std::pair<std::string, std::string> nucleus(const Syllable& syllable, const std::vector<Segment>& segments);
// `previous`: the last phone of the previous word, none after a pause or at the start.
std::string applyAllophones(std::string_view phonemes, std::optional<char32_t> previous, bool firstPhoneOnly);

}  // namespace vocalbrook::SpanishG2P
