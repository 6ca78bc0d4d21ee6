#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

// How much disk a folder tree or a list of files really occupies: allocated blocks of regular
// files (st_blocks × 512, links not followed), so the figures agree with du.
namespace DirectorySize {

// 0 for a path that does not exist; none for a folder that exists but cannot be read.
// Unreadable items inside a readable folder are skipped.
std::optional<std::int64_t> bytes(const std::filesystem::path& folder);
// The files that exist; a missing or unreadable one adds nothing.
std::int64_t bytes(const std::vector<std::filesystem::path>& files);

}  // namespace DirectorySize
