#pragma once

#include "JapaneseTokenizer.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vocalbrook {

// Japanese romaniser whose kana table yields the synthesis model's IPA phonemes.
struct JapaneseCutlet {
    struct Word {
        std::string surface;
        std::string hira;
        std::int64_t charType = 0;  // 6: kana by kana from hira; 3: symbol by symbol; else dropped unless ASCII
        friend bool operator==(const Word&, const Word&) = default;
    };

    using WordSet = std::unordered_set<std::string>;

    static std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer, const WordSet& words);
    static std::string foldingHalfWidthForms(std::string_view text);
    static std::string normalize(std::string_view text);
    static std::string katakanaToHiragana(std::string_view text);
    static bool isDecimalDigit(std::string_view character);

    // The steps, exposed for the tests: a word's phonemes, and one kana with its neighbours.
    static std::string romajiWord(const Word& word);
    static std::string singleMapping(std::string_view previous, std::string_view current, std::string_view next);
    static std::string removingSpacesAroundGlottalStop(std::string_view text);
    static std::vector<std::pair<std::string, bool>> romajiTokens(const std::vector<Word>& words, const WordSet& dictionaryWords);
};

}  // namespace vocalbrook
