#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vocalbrook::testing {

// A stand-in language pack written by make_pocket_tts_pack.py into `languageRoot`.
void writeStandInPack(const std::filesystem::path& languageRoot, int layers = 6, int eosAt = 40, bool stateModel = false,
                      int voicePositions = 4);

}  // namespace vocalbrook::testing
