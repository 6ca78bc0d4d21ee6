#pragma once

#include "Vocalbrook/Shared/Download/DownloadTypes.h"

#include <expected>
#include <filesystem>
#include <string_view>

namespace vocalbrook::fileops {

// Writes to a temporary file beside `path`, syncs it and renames it over `path`.
std::expected<void, DownloadError> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Puts `source` at `destination`, replacing a file there in one rename. Across file systems it
// copies to a temporary file beside the destination and renames that into place. On any failure
// the old destination stays as it was and `source` is kept.
std::expected<void, DownloadError> moveReplacing(const std::filesystem::path& source,
                                                 const std::filesystem::path& destination);

// `root` / `relative`, refused when `relative` is not a confined relative path or when an existing
// folder on the way is a symbolic link that leads out of `root`.
std::expected<std::filesystem::path, DownloadError> confinedDestination(const std::filesystem::path& root,
                                                                        std::string_view relative);

// Whether something (file, folder or symbolic link) exists at `path`.
bool existsNoFollow(const std::filesystem::path& path) noexcept;

}  // namespace vocalbrook::fileops
