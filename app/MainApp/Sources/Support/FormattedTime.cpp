#include "Support/FormattedTime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string formattedTime(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0) {
        return "0s";
    }
    const auto whole = static_cast<long long>(std::trunc(std::min(seconds, 1e15)));
    if (whole < 60) {
        return std::to_string(whole) + "s";
    }
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}
