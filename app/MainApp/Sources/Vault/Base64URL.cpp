#include "Vault/Base64URL.h"

#include <array>

namespace Base64URL {

namespace {

constexpr std::string_view symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int, 256> values = [] {
    std::array<int, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        table[std::uint8_t(symbols[i])] = int(i);
    }
    return table;
}();

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes)
{
    std::string text;
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        text.push_back(symbols[group >> 18 & 63]);
        text.push_back(symbols[group >> 12 & 63]);
        text.push_back(symbols[group >> 6 & 63]);
        text.push_back(symbols[group & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = std::uint32_t(bytes[i]) << 16;
        if (rest == 2) {
            group |= std::uint32_t(bytes[i + 1]) << 8;
        }
        text.push_back(symbols[group >> 18 & 63]);
        text.push_back(symbols[group >> 12 & 63]);
        if (rest == 2) {
            text.push_back(symbols[group >> 6 & 63]);
        }
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text)
{
    if (text.size() % 4 == 1) {
        return std::nullopt;  // six bits cannot make a byte
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = values[std::uint8_t(c)];
        if (value < 0) {
            return std::nullopt;
        }
        accumulator = (accumulator << 6 | std::uint32_t(value)) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(std::uint8_t(accumulator >> bits));
        }
    }
    return bytes;
}

}  // namespace Base64URL
