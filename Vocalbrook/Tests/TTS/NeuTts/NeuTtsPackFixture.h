#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vocalbrook::testing {

inline constexpr std::int64_t neuTtsSpeech0 = 1000;
inline constexpr std::int64_t neuTtsEnd = 903;

// Writes a stand-in repository folder with make_neutts_pack.py; `options` are its flags.
void writeNeuTtsPack(const std::filesystem::path& repoDir, const std::vector<std::string>& options = {});

// The tokens the stand-in models lead greedy decoding to (see make_neutts_pack.py), for a prompt
// of `promptLength` ids summing to `idSum`, with the end token on top from position `endAt`.
std::vector<std::int64_t> expectedGreedyTokens(std::int64_t promptLength, std::int64_t idSum, std::int64_t endAt);

}  // namespace vocalbrook::testing
