#pragma once

#include "Vocalbrook/Shared/MLModel.h"

#include <array>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace vocalbrook {

// On which processors a synthesis engine's stages run, chosen by a caller or a command line.
enum class TtsComputeUnitPreset {
    default_,  // each engine's own placement per stage
    allAne,
    cpuAndGpu,
    cpuOnly,
    aneTailGpu,
};

inline constexpr std::array<TtsComputeUnitPreset, 5> allTtsComputeUnitPresets = {
    TtsComputeUnitPreset::default_, TtsComputeUnitPreset::allAne, TtsComputeUnitPreset::cpuAndGpu,
    TtsComputeUnitPreset::cpuOnly, TtsComputeUnitPreset::aneTailGpu};

std::string_view rawValue(TtsComputeUnitPreset preset) noexcept;  // "default", "allAne", …
std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromRawValue(std::string_view raw) noexcept;
std::string_view cliValue(TtsComputeUnitPreset preset) noexcept;  // "default", "all-ane", …
// Lower-cased (no trimming), then one of the accepted spellings exactly.
std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromCliValue(std::string_view text);
// The one unit for every stage, where the preset has one.
std::optional<MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset) noexcept;

std::ostream& operator<<(std::ostream& os, TtsComputeUnitPreset preset);

}  // namespace vocalbrook
