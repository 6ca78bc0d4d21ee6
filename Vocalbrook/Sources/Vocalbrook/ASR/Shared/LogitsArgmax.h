#pragma once

#include "Vocalbrook/Shared/MLMultiArray.h"

#include <vector>

namespace vocalbrook::LogitsArgmax {

// For each of the first `frames` frames of [1, frames, vocabulary] logits, the index of the
// largest value (the first among equal maxima). Float32 is read in place; any other type is read
// as Float16.
std::vector<int> argmaxPerFrame(const MLMultiArray& logits, int frames);

}  // namespace vocalbrook::LogitsArgmax
