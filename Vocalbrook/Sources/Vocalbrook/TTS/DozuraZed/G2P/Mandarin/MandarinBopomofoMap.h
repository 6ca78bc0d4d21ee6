#pragma once

#include "MandarinPinyinNormalizer.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vocalbrook {

using MandarinSyllables = std::vector<MandarinPinyinNormalizer::Syllable>;

// Folds an "er" syllable into the syllable before it.
struct MandarinErhua {
    static void merge(MandarinSyllables& syllables);
};

// The 不 and 一 rules and third-tone runs over one run of syllables.
struct MandarinToneSandhi {
    static void apply(MandarinSyllables& syllables);
};

// Tone sandhi that knows word boundaries and part-of-speech tags ("m": numeral). Ranges are
// half-open syllable indices. With no ranges, or a range past the list, nothing changes.
struct MandarinToneSandhiPOS {
    static void apply(MandarinSyllables& syllables, const std::vector<std::pair<std::size_t, std::size_t>>& words,
                      const std::vector<std::string>& tags);
};

// Pinyin syllable → the synthesis model's bopomofo symbols with a tone digit.
struct MandarinBopomofoMap {
    static const std::map<std::string, std::string>& initialMap();
    static const std::map<std::string, std::string>& finalMap();
    static const std::set<std::string>& allowedPunctuation();

    static std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua);
    static std::string normalizePinyinForLookup(std::string_view syllable);
    static void sibilantIFix(std::string_view initial, std::string& final);
};

}  // namespace vocalbrook
