#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace vocalbrook {

// One written pinyin syllable → toneless letters (ü as v) and tone 1…5 (5 neutral).
struct MandarinPinyinNormalizer {
    struct Syllable {
        std::string base;
        int tone = 5;
        bool erhua = false;
        friend bool operator==(const Syllable&, const Syllable&) = default;
    };

    static Syllable normalize(std::string_view toneMarked);
    static std::optional<Syllable> parseDigitForm(std::string_view toneDigit);
};

std::ostream& operator<<(std::ostream& os, const MandarinPinyinNormalizer::Syllable& s);

}  // namespace vocalbrook
