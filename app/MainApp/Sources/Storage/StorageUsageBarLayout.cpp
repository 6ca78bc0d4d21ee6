#include "Storage/StorageUsageBarLayout.h"

#include "Storage/StorageByteFormat.h"

#include <algorithm>

namespace StorageUsageBarLayout {

std::vector<Entry> layout(const std::map<StorageBarSegment, std::int64_t>& bytesBySegment, std::int64_t totalBytes,
                          double minimum)
{
    if (totalBytes <= 0) {
        return {};
    }
    std::vector<Entry> present;
    for (const StorageBarSegment segment : allStorageBarSegments) {
        const auto found = bytesBySegment.find(segment);
        if (found != bytesBySegment.end() && found->second > 0) {
            present.push_back({segment, static_cast<double>(found->second) / static_cast<double>(totalBytes)});
        }
    }
    if (present.empty()) {
        return {};
    }
    std::size_t largest = 0;
    for (std::size_t i = 1; i < present.size(); ++i) {
        if (present[i].fraction > present[largest].fraction) {
            largest = i;  // among equals the earliest stays the largest
        }
    }
    double taken = 0;
    for (std::size_t i = 0; i < present.size(); ++i) {
        if (i != largest && present[i].fraction < minimum) {
            taken += minimum - present[i].fraction;
            present[i].fraction = minimum;
        }
    }
    present[largest].fraction = std::max(minimum, present[largest].fraction - taken);
    return present;
}

std::string rightHandSummary(std::int64_t totalBytes, std::optional<std::int64_t> availableBytes, bool isMeasuring,
                             const std::string& decimalMark)
{
    if (isMeasuring && totalBytes == 0) {
        return "Measuring\u2026";
    }
    std::string text = StorageByteFormat::format(totalBytes, decimalMark) + " used";
    if (availableBytes) {
        text += " \u00B7 " + StorageByteFormat::format(*availableBytes, decimalMark) + " available";
    }
    return text;
}

std::string accessibilityLabel(StorageBarSegment segment, const std::map<StorageBarSegment, std::int64_t>& bytesBySegment,
                               const std::string& decimalMark)
{
    const auto found = bytesBySegment.find(segment);
    return std::string(StorageCategoryText::title(segment)) + ", "
           + StorageByteFormat::format(found == bytesBySegment.end() ? 0 : found->second, decimalMark);
}

}  // namespace StorageUsageBarLayout
