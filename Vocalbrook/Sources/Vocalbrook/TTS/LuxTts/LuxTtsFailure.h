#pragma once

#include <Vocalbrook/TTS/LuxTts/LuxTtsError.h>

#include <string>
#include <system_error>
#include <variant>

namespace vocalbrook {

// What a LuxTts operation ends with: the engine's own error, or the file system's when the
// default cache root cannot be made (passed on as it came).
using LuxTtsFailure = std::variant<LuxTtsError, std::error_code>;

std::string describe(const LuxTtsFailure& failure);

}  // namespace vocalbrook
