#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vocalbrook {

// The raw form (510 rows of 256 little-endian float32) of a voice pack published as JSON: an
// object whose keys "1" … "510" each hold 256 numbers. None when the text is not that.
std::optional<std::string> voicePackBinaryFromJson(std::string_view json);

}  // namespace vocalbrook
