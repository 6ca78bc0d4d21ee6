#include "Vocalbrook/TTS/Shared/SplitMix64.h"

#include <cmath>

namespace vocalbrook {

double SplitMix64::nextGaussian() noexcept
{
    double u1 = nextUniform();
    const double u2 = nextUniform();
    if (u1 <= 1e-12) {
        u1 = 1e-12;
    }
    return std::cos(6.283185307179586 * u2) * std::sqrt(-2.0 * std::log(u1));
}

}  // namespace vocalbrook
