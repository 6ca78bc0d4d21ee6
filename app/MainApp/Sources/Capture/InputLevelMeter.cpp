#include "Capture/InputLevelMeter.h"

#include <algorithm>
#include <cmath>

double InputLevelMeter::normalised(double dbfs)
{
    if (!std::isfinite(dbfs)) return 0;
    // −60 dBFS and below show nothing, −6 dBFS and above the full level.
    return std::clamp((dbfs + 60.0) / 54.0, 0.0, 1.0);
}

double InputLevelMeter::steps16(double value)
{
    return std::round(value * 16.0) / 16.0;  // std::round: halves away from zero
}

double InputLevelMeter::update(double micDBFS, double appDBFS)
{
    const double target = std::max(normalised(micDBFS), normalised(appDBFS));
    const double k = level < target ? 0.55 : 0.12;
    level = level + k * (target - level);
    return steps16(level);
}
