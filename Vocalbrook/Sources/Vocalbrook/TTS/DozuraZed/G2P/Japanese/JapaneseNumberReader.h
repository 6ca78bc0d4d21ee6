#pragma once

#include <string>
#include <string_view>

namespace vocalbrook {

// Reads a run of ASCII digits as Japanese numerals in kana; runs of more than nine digits are read
// digit by digit.
struct JapaneseNumberReader {
    static std::string hiragana(std::string_view digits);
};

}  // namespace vocalbrook
