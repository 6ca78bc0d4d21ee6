#pragma once

#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/Shared/MLMultiArray.h"
#include "Vocalbrook/TTS/Chatterbox/ChatterboxError.h"

#include <expected>
#include <vector>

namespace vocalbrook::ChatterboxMLSupport {

// A float16 or float32 array as dense row-major floats, copied row by row; the innermost stride
// must be 1, outer strides may pad rows.
std::expected<std::vector<float>, ChatterboxError> floatBuffer(const MLMultiArray& array);

// Copies layer l's `elements` values of kvK and kvV (layer after layer) into the state's
// float16 buffers "kv_k_<l>" and "kv_v_<l>", rounding to the nearest half, straight from the
// arrays' memory. Both arrays are checked (type, stride, size) before anything is written; a
// buffer that is missing, not float16 or smaller than `elements` is refused, never overrun.
std::expected<void, ChatterboxError> seedState(MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV,
                                               std::int64_t layerCount, std::int64_t elements);

}  // namespace vocalbrook::ChatterboxMLSupport
