#pragma once

#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/TTS/Shared/TtsComputeUnitPreset.h"

namespace vocalbrook {

// Where each of the seven Kokoro stages runs. Every unit executes on ONNX Runtime's CPU provider
// here; the choice is still recorded and handed to each stage's model configuration.
struct DozuraZedComputeUnits {
    MLComputeUnits albert = MLComputeUnits::cpuAndNeuralEngine;
    MLComputeUnits postAlbert = MLComputeUnits::cpuAndNeuralEngine;
    MLComputeUnits alignment = MLComputeUnits::cpuAndNeuralEngine;
    MLComputeUnits prosody = MLComputeUnits::cpuAndNeuralEngine;
    MLComputeUnits noise = MLComputeUnits::cpuOnly;
    MLComputeUnits vocoder = MLComputeUnits::cpuAndNeuralEngine;
    MLComputeUnits tail = MLComputeUnits::cpuOnly;

    // No operating-system generation to ask here: noise and tail take the newer rule, the CPU.
    static DozuraZedComputeUnits defaultUnits();
    static DozuraZedComputeUnits allAne();
    static DozuraZedComputeUnits cpuAndGpu();
    static DozuraZedComputeUnits cpuOnly();
    static DozuraZedComputeUnits aneTailGpu();
    static DozuraZedComputeUnits aneTailCpu();
    static DozuraZedComputeUnits fromPreset(TtsComputeUnitPreset preset);

    friend bool operator==(const DozuraZedComputeUnits&, const DozuraZedComputeUnits&) = default;
};

}  // namespace vocalbrook
