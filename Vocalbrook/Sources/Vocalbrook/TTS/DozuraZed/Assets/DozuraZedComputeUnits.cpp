#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedComputeUnits.h"

namespace vocalbrook {

namespace {
constexpr auto ane = MLComputeUnits::cpuAndNeuralEngine;

DozuraZedComputeUnits aneWithTail(MLComputeUnits tail)
{
    return {ane, ane, ane, ane, tail, ane, tail};
}

DozuraZedComputeUnits uniform(MLComputeUnits units)
{
    return {units, units, units, units, units, units, units};
}
}  // namespace

DozuraZedComputeUnits DozuraZedComputeUnits::defaultUnits()
{
    return aneWithTail(MLComputeUnits::cpuOnly);
}

DozuraZedComputeUnits DozuraZedComputeUnits::allAne()
{
    return uniform(ane);
}

DozuraZedComputeUnits DozuraZedComputeUnits::cpuAndGpu()
{
    return uniform(MLComputeUnits::cpuAndGPU);
}

DozuraZedComputeUnits DozuraZedComputeUnits::cpuOnly()
{
    return uniform(MLComputeUnits::cpuOnly);
}

DozuraZedComputeUnits DozuraZedComputeUnits::aneTailGpu()
{
    return aneWithTail(MLComputeUnits::cpuAndGPU);
}

DozuraZedComputeUnits DozuraZedComputeUnits::aneTailCpu()
{
    return aneWithTail(MLComputeUnits::cpuOnly);
}

DozuraZedComputeUnits DozuraZedComputeUnits::fromPreset(TtsComputeUnitPreset preset)
{
    switch (preset) {
    case TtsComputeUnitPreset::default_: return defaultUnits();
    case TtsComputeUnitPreset::allAne: return allAne();
    case TtsComputeUnitPreset::cpuAndGpu: return cpuAndGpu();
    case TtsComputeUnitPreset::cpuOnly: return cpuOnly();
    case TtsComputeUnitPreset::aneTailGpu: return aneTailGpu();
    }
    return defaultUnits();
}

}  // namespace vocalbrook
