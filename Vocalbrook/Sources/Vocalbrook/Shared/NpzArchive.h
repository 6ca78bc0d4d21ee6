#pragma once

#include "MLModelError.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vocalbrook {

// One array of a NumPy archive, as float64 in row-major order.
struct NpyArray {
    std::vector<std::int64_t> shape;
    std::vector<double> values;
};

// The arrays of a ".npz" file (a zip of ".npy" members, stored or deflated, zip64 sizes
// included) by member name without ".npy". Little-endian float32 and float64 arrays in C or
// Fortran order; anything else is refused. The file is read as data only.
std::expected<std::map<std::string, NpyArray>, MLModelError> readNpz(const std::filesystem::path& file);

// One ".npy" document.
std::expected<NpyArray, MLModelError> parseNpy(std::string_view bytes);

}  // namespace vocalbrook
