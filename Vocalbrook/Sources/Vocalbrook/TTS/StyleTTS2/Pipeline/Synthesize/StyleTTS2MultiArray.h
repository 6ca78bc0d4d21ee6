#pragma once

#include "Vocalbrook/Shared/MLMultiArray.h"
#include "Vocalbrook/TTS/StyleTTS2/StyleTTS2Error.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

// Lists to model arrays and back. A list whose length is not the product of the shape is refused.
namespace vocalbrook::StyleTTS2MultiArray {

std::expected<MLMultiArray::Pointer, StyleTTS2Error> makeFloat32(std::span<const float> values,
                                                                 const std::vector<std::int64_t>& shape);
std::expected<MLMultiArray::Pointer, StyleTTS2Error> makeInt32(std::span<const std::int32_t> values,
                                                               const std::vector<std::int64_t>& shape);

// An array over the list itself, which it keeps alive: the same values without a copy, for the
// large per-frame inputs.
std::expected<MLMultiArray::Pointer, StyleTTS2Error> adoptFloat32(std::vector<float> values,
                                                                  const std::vector<std::int64_t>& shape);

// Every element as a 32-bit float, in row-major order, whatever the array's type.
std::vector<float> extractFloats(const MLMultiArray& array);

std::vector<std::int64_t> shape(const MLMultiArray& array);

// "[1, 512, 64]".
std::string shapeText(const std::vector<std::int64_t>& shape);

}  // namespace vocalbrook::StyleTTS2MultiArray
