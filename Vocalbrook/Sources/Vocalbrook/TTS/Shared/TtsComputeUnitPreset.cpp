#include "Vocalbrook/TTS/Shared/TtsComputeUnitPreset.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>

namespace vocalbrook {

std::string_view rawValue(TtsComputeUnitPreset preset) noexcept
{
    switch (preset) {
    case TtsComputeUnitPreset::default_: return "default";
    case TtsComputeUnitPreset::allAne: return "allAne";
    case TtsComputeUnitPreset::cpuAndGpu: return "cpuAndGpu";
    case TtsComputeUnitPreset::cpuOnly: return "cpuOnly";
    case TtsComputeUnitPreset::aneTailGpu: return "aneTailGpu";
    }
    return "default";
}

std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromRawValue(std::string_view raw) noexcept
{
    for (const auto preset : allTtsComputeUnitPresets) {
        if (rawValue(preset) == raw) {
            return preset;
        }
    }
    return std::nullopt;
}

std::string_view cliValue(TtsComputeUnitPreset preset) noexcept
{
    switch (preset) {
    case TtsComputeUnitPreset::default_: return "default";
    case TtsComputeUnitPreset::allAne: return "all-ane";
    case TtsComputeUnitPreset::cpuAndGpu: return "cpu-and-gpu";
    case TtsComputeUnitPreset::cpuOnly: return "cpu-only";
    case TtsComputeUnitPreset::aneTailGpu: return "ane-tail-gpu";
    }
    return "default";
}

std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromCliValue(std::string_view text)
{
    static constexpr std::pair<std::string_view, TtsComputeUnitPreset> accepted[] = {
        {"default", TtsComputeUnitPreset::default_},
        {"all-ane", TtsComputeUnitPreset::allAne},
        {"ane", TtsComputeUnitPreset::allAne},
        {"neural-engine", TtsComputeUnitPreset::allAne},
        {"cpu-and-gpu", TtsComputeUnitPreset::cpuAndGpu},
        {"cpuandgpu", TtsComputeUnitPreset::cpuAndGpu},
        {"gpu", TtsComputeUnitPreset::cpuAndGpu},
        {"cpu-only", TtsComputeUnitPreset::cpuOnly},
        {"cpu", TtsComputeUnitPreset::cpuOnly},
        {"cpuonly", TtsComputeUnitPreset::cpuOnly},
        {"ane-tail-gpu", TtsComputeUnitPreset::aneTailGpu},
        {"anetailgpu", TtsComputeUnitPreset::aneTailGpu},
        {"m5", TtsComputeUnitPreset::aneTailGpu},
    };
    // Every accepted spelling is ASCII, so ASCII lower-casing decides the same as full case mapping.
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(),
                           [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    for (const auto& [spelling, preset] : accepted) {
        if (spelling == lowered) {
            return preset;
        }
    }
    return std::nullopt;
}

std::optional<MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset) noexcept
{
    switch (preset) {
    case TtsComputeUnitPreset::allAne: return MLComputeUnits::cpuAndNeuralEngine;
    case TtsComputeUnitPreset::cpuAndGpu: return MLComputeUnits::cpuAndGPU;
    case TtsComputeUnitPreset::cpuOnly: return MLComputeUnits::cpuOnly;
    case TtsComputeUnitPreset::default_:
    case TtsComputeUnitPreset::aneTailGpu: return std::nullopt;
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, TtsComputeUnitPreset preset)
{
    return os << rawValue(preset);
}

}  // namespace vocalbrook
