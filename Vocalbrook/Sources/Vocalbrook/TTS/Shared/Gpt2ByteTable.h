#pragma once

#include <array>
#include <string>
#include <string_view>

// The GPT-2 byte-to-character table of byte-level BPE tokenizers: every byte value stands for one
// printable character.
namespace vocalbrook::Gpt2ByteTable {

// Entry b is the UTF-8 text of the character that stands for byte b.
const std::array<std::string, 256>& byteChars();

// The characters of the bytes of `text`, concatenated, one per byte.
std::string mapped(std::string_view text);

}  // namespace vocalbrook::Gpt2ByteTable
