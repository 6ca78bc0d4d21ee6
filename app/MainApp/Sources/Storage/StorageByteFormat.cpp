#include "Storage/StorageByteFormat.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace StorageByteFormat {

std::string format(std::int64_t bytes, const std::string& decimalMark)
{
    if (bytes == 0) {
        return "Zero KB";
    }
    const bool negative = bytes < 0;
    const double magnitude = std::fabs(static_cast<double>(bytes));
    const std::string sign = negative ? "-" : "";
    if (magnitude < 1000) {
        return sign + std::to_string(static_cast<long long>(magnitude)) + (magnitude == 1 ? " byte" : " bytes");
    }
    struct Unit {
        const char* name;
        double size;
        int decimals;
    };
    static constexpr std::array<Unit, 5> units {{{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}}};
    std::size_t index = 0;
    while (index + 1 < units.size() && magnitude >= units[index + 1].size) {
        ++index;
    }
    double scaled = 0;
    for (;;) {
        const double factor = std::pow(10.0, units[index].decimals);
        scaled = std::round(magnitude / units[index].size * factor) / factor;
        if (scaled >= 1000 && index + 1 < units.size()) {
            ++index;  // 999,999 bytes read as 1 MB, not 1000 KB
            continue;
        }
        break;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", units[index].decimals, scaled);
    std::string number = text;
    if (const auto point = number.find('.'); point != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
        if (const auto kept = number.find('.'); kept != std::string::npos) number.replace(kept, 1, decimalMark);
    }
    return sign + number + " " + units[index].name;
}

}  // namespace StorageByteFormat
