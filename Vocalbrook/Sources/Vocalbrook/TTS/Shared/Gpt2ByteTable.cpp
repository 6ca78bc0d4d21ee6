#include "Vocalbrook/TTS/Shared/Gpt2ByteTable.h"

#include <cstdint>

namespace vocalbrook::Gpt2ByteTable {

namespace {

std::string utf8Of(char32_t code)
{
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else {  // the table never goes past U+0143: two bytes suffice
        out += static_cast<char>(0xC0 | (code >> 6U));
        out += static_cast<char>(0x80 | (code & 0x3FU));
    }
    return out;
}

bool printsAsItself(unsigned byte)
{
    return (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || (byte >= 174 && byte <= 255);
}

}  // namespace

const std::array<std::string, 256>& byteChars()
{
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> chars;
        char32_t nextSubstitute = 256;
        for (unsigned byte = 0; byte < 256; ++byte) {
            chars[byte] = printsAsItself(byte) ? utf8Of(byte) : utf8Of(nextSubstitute++);
        }
        return chars;
    }();
    return table;
}

std::string mapped(std::string_view text)
{
    const auto& table = byteChars();
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        out += table[static_cast<std::uint8_t>(c)];
    }
    return out;
}

}  // namespace vocalbrook::Gpt2ByteTable
