#pragma once

#include "Vocalbrook/Shared/MLMultiArray.h"
#include "Vocalbrook/TTS/Chatterbox/ChatterboxError.h"

#include <expected>
#include <vector>

namespace vocalbrook::ChatterboxMLSupport {

// A float16 or float32 array as dense row-major floats, copied row by row; the innermost stride
// must be 1, outer strides may pad rows.
std::expected<std::vector<float>, ChatterboxError> floatBuffer(const MLMultiArray& array);

}  // namespace vocalbrook::ChatterboxMLSupport
