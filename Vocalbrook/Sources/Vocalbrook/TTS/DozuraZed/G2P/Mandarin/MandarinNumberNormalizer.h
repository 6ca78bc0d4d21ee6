#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vocalbrook {

// Writes the digits in Mandarin text as Chinese number words: dates, times, money, percentages,
// fractions, decimals and integers, in that order of rules.
struct MandarinNumberNormalizer {
    static std::string normalize(std::string_view text);
    static std::string cardinal(std::int64_t value);
    static std::string decimal(std::string_view numeral);
    static std::string digitString(std::string_view text);
};

}  // namespace vocalbrook
