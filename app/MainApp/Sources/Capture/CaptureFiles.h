#pragma once

#include "Capture/CaptureFileError.h"

#include <cstdint>
#include <expected>
#include <filesystem>

namespace capturefiles {

// Size of the file `path` names (following a link, as reading it would); errno on failure.
std::expected<std::uint64_t, int> fileSize(const std::filesystem::path& path);

// Copies `from` to `to` byte for byte in blocks, replacing `to`, forcing it to disk and leaving it
// owner-only.
[[nodiscard]] std::expected<void, CaptureFileError> copyFile(const std::filesystem::path& from,
                                                             const std::filesystem::path& to);

// Moves `from` over `to` in one step (an existing `to` is replaced) and syncs the folder.
[[nodiscard]] std::expected<void, CaptureFileError> moveIntoPlace(const std::filesystem::path& from,
                                                                  const std::filesystem::path& to);

}  // namespace capturefiles
