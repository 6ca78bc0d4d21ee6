#pragma once

#include "Storage/StorageCategory.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the usage bar draws: the present segments with their share of the width, a small one
// raised to a visible minimum at the expense of the largest.
namespace StorageUsageBarLayout {

inline constexpr double minimumFraction = 0.012;

struct Entry {
    StorageBarSegment segment;
    double fraction = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
};

std::vector<Entry> layout(const std::map<StorageBarSegment, std::int64_t>& bytesBySegment, std::int64_t totalBytes,
                          double minimum = minimumFraction);

// "Measuring…" while the first measurement runs; else "<used> used" and "· <free> available".
std::string rightHandSummary(std::int64_t totalBytes, std::optional<std::int64_t> availableBytes, bool isMeasuring,
                             const std::string& decimalMark = ".");

std::string accessibilityLabel(StorageBarSegment segment, const std::map<StorageBarSegment, std::int64_t>& bytesBySegment,
                               const std::string& decimalMark = ".");

}  // namespace StorageUsageBarLayout
