#pragma once

#include <Vocalbrook/TTS/Supertonic3/Supertonic3VoiceStyle.h>

#include <filesystem>

namespace vocalbrook::testing {

// The stand-in models of make_supertonic3_models.py, made once per test process:
// "coreml" (the repository folder) and "public" (the release as its authors lay it out).
const std::filesystem::path& supertonic3StandIns();

// <root>/supertonic-3 filled with the stand-in repository folder. Returns that folder.
std::filesystem::path installSupertonic3Repository(const std::filesystem::path& root);

// A style whose stand-in duration predictor answers `seconds`.
Supertonic3VoiceStyle supertonic3Style(float seconds);

}  // namespace vocalbrook::testing
