#pragma once

#include "Support/FileSystem.h"

#include <expected>
#include <filesystem>

// Read and write for the owner, nothing for anyone else (0600). For files that hold key
// material or meeting data; never for folders.
[[nodiscard]] std::expected<void, FileSystemError> restrictToOwner(const std::filesystem::path& file);
