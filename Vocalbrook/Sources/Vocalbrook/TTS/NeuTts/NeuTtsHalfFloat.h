#pragma once

#include <cstdint>

// Bulk conversions between binary32 and binary16, vectorised where the processor can.
namespace vocalbrook::NeuTtsHalfFloat {

void toHalves(const float* in, std::uint16_t* out, std::int64_t count) noexcept;
void toFloats(const std::uint16_t* in, float* out, std::int64_t count) noexcept;

}  // namespace vocalbrook::NeuTtsHalfFloat
