#pragma once

#include "JapaneseMecabDictionary.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// Splits Japanese text into words as MeCab does: a lattice of dictionary and unknown words,
// joined by connection costs, and the path of least total cost.
class JapaneseTokenizer {
public:
    struct Word {
        std::string surface;
        std::string pron;
        std::string kana;
        std::int64_t charType = 0;
        bool isUnknown = false;
        friend bool operator==(const Word&, const Word&) = default;
    };

    explicit JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
        : m_dictionary(std::move(dictionary))
    {
    }

    const JapaneseMecabDictionary& dictionary() const noexcept { return *m_dictionary; }

    std::vector<Word> tokenize(std::string_view text) const;

private:
    std::shared_ptr<const JapaneseMecabDictionary> m_dictionary;
};

}  // namespace vocalbrook
