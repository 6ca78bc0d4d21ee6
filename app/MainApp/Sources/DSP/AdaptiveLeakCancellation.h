#pragma once

#include "DSP/MicLeakConfiguration.h"

#include <cstdint>
#include <span>
#include <vector>

// Cancelling the linear path from the app audio to the microphone: the blocks where the
// microphone carries the leak and little else train a block frequency-domain NLMS filter, which
// then runs over the whole track.
namespace micleak {

struct BlockSelection {
    std::vector<bool> training;  // one per whole block
    int coherentBlocks = 0;
    int decoyBlocks = 0;
    int trainingBlocks = 0;
    std::vector<bool> muteMask;  // one per whole block, or empty
    friend bool operator==(const BlockSelection&, const BlockSelection&) = default;
};

struct LinearCancellation {
    std::vector<float> residual;  // the microphone minus the estimated leak
    std::vector<float> echo;      // the estimated leak
    int coherentBlocks = 0;
    int decoyBlocks = 0;
    int trainingBlocks = 0;
    std::vector<bool> muteMask;  // empty when no filter was trained
    friend bool operator==(const LinearCancellation&, const LinearCancellation&) = default;
};

// app[lag + i] for i in [0, count), 0 outside the app track.
std::vector<float> alignedReference(std::span<const float> app, std::int64_t lag, std::size_t count);

BlockSelection trainingBlocks(std::span<const float> mic, std::span<const float> aligned, int sampleRate, float threshold,
                              const MicLeakConfiguration& configuration);

// Closes short quiet gaps between training blocks.
std::vector<bool> muteMask(const std::vector<bool>& trainingBlocks, std::span<const float> energies,
                           float ownerQuietCeiling, const MicLeakConfiguration& configuration);

LinearCancellation cancelLinearPath(std::span<const float> mic, std::span<const float> app, std::int64_t lagSamples,
                                    int sampleRate, float coherenceThreshold, const MicLeakConfiguration& configuration);

}  // namespace micleak
