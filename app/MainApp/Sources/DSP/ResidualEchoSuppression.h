#pragma once

#include "DSP/MicLeakConfiguration.h"

#include <span>
#include <vector>

// Removing what the linear canceller left of the leak: spectral subtraction of the estimated leak
// from the residual in overlapping frames, down to a fixed gain floor.
namespace micleak {

// Periodic Hann window: w[i] = 0.5 − 0.5·cos(2πi / N).
std::vector<float> hannWindow(int count);

std::vector<float> suppressResidualEcho(std::span<const float> residual, std::span<const float> echo,
                                        const MicLeakConfiguration& configuration);

}  // namespace micleak
