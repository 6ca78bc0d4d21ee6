#pragma once

#include "DSP/MicLeakConfiguration.h"

#include <span>
#include <vector>

// Removing what the linear canceller left of the leak: spectral subtraction of the estimated leak
// from the residual in overlapping frames, down to a fixed gain floor.
namespace micleak {

// Periodic Hann window: w[i] = 0.5 − 0.5·cos(2πi / N).
std::vector<float> hannWindow(int count);

// Returns the cleaned track in the residual's own storage: each finished stretch is written over
// input the analysis has already read, so no second whole-track buffer is needed.
std::vector<float> suppressResidualEcho(std::vector<float> residual, std::span<const float> echo,
                                        const MicLeakConfiguration& configuration);

}  // namespace micleak
