#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A whole decimal number as stored texts write it: an optional "+" or "-", then digits only,
// within the signed 64-bit range; anything else is no number.
inline std::optional<std::int64_t> parseDecimalInteger(std::string_view text)
{
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // Read with the sign so that the lowest value fits; from_chars refuses a leading "+".
    const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (ec != std::errc {} || end != signedDigits.data() + signedDigits.size()) {
        return std::nullopt;
    }
    return value;
}
