#pragma once

#include "Audio/Store/RecordingStoreError.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

// Removes recording sets that captures left in the capture folder, but only old ones with a
// positive reason: already processed, a header and nothing else, or no mix and no usable track.
// Folders, facts files, locks, raw captures and files outside a set are never removed.
namespace StagingCleanup {

using Remove = std::function<std::expected<void, RecordingStoreError>(const std::filesystem::path&)>;

// The number of files removed; never fails. Folders a live recording holds are not visited.
int removeLeftovers(const std::filesystem::path& captureDir, const std::set<std::string>& processedPaths,
                    std::filesystem::file_time_type olderThan, const Remove& remove);

}  // namespace StagingCleanup
