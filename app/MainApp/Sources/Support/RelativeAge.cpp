#include "Support/RelativeAge.h"

#include <cmath>

std::string relativeDescription(std::chrono::system_clock::time_point when, std::chrono::system_clock::time_point reference)
{
    const double seconds = std::chrono::duration<double>(reference - when).count();
    if (!(seconds >= 60)) {
        return "just now";
    }
    const auto phrase = [](double count, const char* unit) {
        const auto n = static_cast<long long>(std::trunc(count));
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s") + " ago";
    };
    if (seconds < 3'600) {
        return phrase(seconds / 60, "minute");
    }
    if (seconds < 86'400) {
        return phrase(seconds / 3'600, "hour");
    }
    return phrase(seconds / 86'400, "day");
}
