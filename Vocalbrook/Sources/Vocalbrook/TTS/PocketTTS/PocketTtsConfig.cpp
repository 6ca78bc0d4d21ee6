#include "PocketTtsConfig.h"

#include <ostream>

namespace vocalbrook {

std::string_view rawValue(PocketTtsLanguage language) noexcept
{
    switch (language) {
    case PocketTtsLanguage::english: return "english";
    case PocketTtsLanguage::french24L: return "french_24l";
    case PocketTtsLanguage::german: return "german";
    case PocketTtsLanguage::german24L: return "german_24l";
    case PocketTtsLanguage::italian: return "italian";
    case PocketTtsLanguage::italian24L: return "italian_24l";
    case PocketTtsLanguage::portuguese: return "portuguese";
    case PocketTtsLanguage::portuguese24L: return "portuguese_24l";
    case PocketTtsLanguage::spanish: return "spanish";
    case PocketTtsLanguage::spanish24L: return "spanish_24l";
    }
    return "english";
}

std::string repoSubdirectory(PocketTtsLanguage language)
{
    return "v2.1/" + std::string(rawValue(language));
}

int transformerLayers(PocketTtsLanguage language) noexcept
{
    return rawValue(language).ends_with("_24l") ? 24 : 6;
}

std::optional<PocketTtsLanguage> pocketTtsLanguageFromRawValue(std::string_view text) noexcept
{
    for (const PocketTtsLanguage language : allPocketTtsLanguages) {
        if (rawValue(language) == text) return language;
    }
    return std::nullopt;
}

std::optional<PocketTtsModelPlacement> pocketTtsPlacementFromRawValue(std::string_view text) noexcept
{
    for (const auto placement :
         {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState}) {
        if (rawValue(placement) == text) return placement;
    }
    return std::nullopt;
}

std::string_view toString(PocketTtsPrecision precision) noexcept
{
    return precision == PocketTtsPrecision::int8 ? "int8" : "fp16";
}

PocketTtsComputeUnits PocketTtsComputeUnits::avoidNeuralEngine()
{
    return {MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuOnly,
            MLComputeUnits::cpuAndGPU};
}

PocketTtsComputeUnits PocketTtsComputeUnits::uniform(MLComputeUnits units)
{
    return {units, units, units, units, units};
}

PocketTtsComputeUnits::Resolved PocketTtsComputeUnits::resolved(PocketTtsModelPlacement placement) const
{
    const MLComputeUnits flowDefault
        = placement == PocketTtsModelPlacement::ane ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return {conditioner.value_or(MLComputeUnits::all), flowLM.value_or(flowDefault),
            flowDecoder.value_or(MLComputeUnits::all), mimiDecoder.value_or(MLComputeUnits::cpuOnly)};
}

std::string pocketTtsLabel(MLComputeUnits units)
{
    switch (units) {
    case MLComputeUnits::cpuOnly:
    case MLComputeUnits::cpuAndGPU:
    case MLComputeUnits::all:
    case MLComputeUnits::cpuAndNeuralEngine: return std::string(toString(units));
    }
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

std::string PocketTTSError::userMessage() const
{
    switch (kind) {
    case Kind::downloadFailed: return "Download failed: " + text;
    case Kind::corruptedModel: return "Model " + text + " is corrupted";
    case Kind::modelNotFound: return "Model " + text + " not found";
    case Kind::processingFailed: return "Processing failed: " + text;
    }
    return text;
}

std::ostream& operator<<(std::ostream& os, const PocketTTSError& error)
{
    return os << error.userMessage();
}

}  // namespace vocalbrook
