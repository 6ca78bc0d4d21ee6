#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// UTF-8 to UTF-16 and back, and character (extended grapheme cluster) boundaries: the
// clean-up steps count positions in UTF-16 code units.
namespace utf16text {

std::u16string fromUtf8(std::string_view text);
std::string toUtf8(std::u16string_view text);

// Every boundary between characters, 0 and the length included, ascending.
std::vector<std::int32_t> characterBoundaries(std::u16string_view text);
bool isCharacterBoundary(std::u16string_view text, std::int64_t offset);

// Canonical equivalence (same characters after canonical decomposition; case counts).
bool canonicallyEqual(std::u16string_view a, std::u16string_view b);

}  // namespace utf16text
