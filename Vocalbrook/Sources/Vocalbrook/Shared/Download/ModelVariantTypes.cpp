#include "Vocalbrook/Shared/Download/ModelVariantTypes.h"

namespace vocalbrook {

std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view rawValue) noexcept
{
    if (rawValue == "int4") return CanaryPrecision::int4;
    if (rawValue == "fp16") return CanaryPrecision::fp16;
    if (rawValue == "int8") return CanaryPrecision::int8;
    return std::nullopt;
}

std::string_view rawValue(PocketTtsModelPlacement placement) noexcept
{
    switch (placement) {
    case PocketTtsModelPlacement::gpu: return "gpu";
    case PocketTtsModelPlacement::ane: return "ane";
    case PocketTtsModelPlacement::aneState: return "ane-state";
    }
    return "gpu";
}

std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRawValue(std::string_view rawValue) noexcept
{
    if (rawValue == "standard") return ChatterboxNanoOutputCapacity::standard;
    if (rawValue == "extended") return ChatterboxNanoOutputCapacity::extended;
    return std::nullopt;
}

}  // namespace vocalbrook
