#pragma once

#include <string>
#include <string_view>

// Horizontal white space is the Unicode space separators and the tab; line breaks are not.
namespace vocalbrook::HorizontalSpace {

bool contains(char32_t scalar) noexcept;
// The text without horizontal white space at either end; other bytes are kept as they are.
std::string trimmed(std::string_view text);

}  // namespace vocalbrook::HorizontalSpace
