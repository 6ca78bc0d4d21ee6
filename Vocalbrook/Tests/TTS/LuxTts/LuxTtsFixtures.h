#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vocalbrook::testing {

// A stand-in repository written by make_luxtts_pack.py: linear graphs, 64 tokens ("_" is 0,
// "a"… are 1…), "config.json".
void writeStandInRepository(const std::filesystem::path& repoFolder, const std::string& variants = "gpu");

// luxtts_twin.py: the numpy mel of 24 kHz samples (100 values per frame), and a whole synthesis
// over the stand-in graphs.
std::vector<float> twinMel(const std::vector<float>& samples);
std::vector<float> twinSynthesis(const std::vector<float>& samples, const std::vector<std::int64_t>& promptIds,
                                 const std::vector<std::int64_t>& textIds, float speed, std::uint64_t seed);

// A tone with a little noise: energy in every mel frame, at the given loudness (rms).
std::vector<float> promptTone(std::size_t count, float rms);

std::vector<std::int64_t> idRun(std::size_t count, std::int64_t first = 1);

}  // namespace vocalbrook::testing
