#pragma once

#include "Audio/Store/RecordingStoreError.h"
#include "Support/CancellationToken.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>

// File steps shared by the store's landing, imports, scratch copies and transfers. Every file
// they create is owner-only (0600); every install renames a finished, synced file over its
// destination and syncs the folder, so a stored file is never removed before its replacement
// is complete.
namespace storefiles {

inline constexpr std::size_t blockSize = 65536;

// Creates `folder` and missing parents 0700, then refuses it unless it is a real folder (not a
// symbolic link) of this user with mode 0700.
[[nodiscard]] std::expected<void, RecordingStoreError> ensureOwnerOnlyFolder(const std::filesystem::path& folder);

// Copies `source` into a new owner-only `staging` file (replacing one left by a crash), 64 KiB
// at a time, and syncs it. The staging file is removed on failure.
[[nodiscard]] std::expected<void, RecordingStoreError> copyToStaging(const std::filesystem::path& source,
                                                                      const std::filesystem::path& staging,
                                                                      const CancellationToken* cancel = nullptr);

// Renames `staging` over `destination`, makes it owner-only and syncs the folder.
[[nodiscard]] std::expected<void, RecordingStoreError> install(const std::filesystem::path& staging,
                                                                const std::filesystem::path& destination);

// Copies through destination + ".partial", then installs.
[[nodiscard]] std::expected<void, RecordingStoreError> copyInto(const std::filesystem::path& source,
                                                                 const std::filesystem::path& destination);
// Renames when both lie on one volume, else copies and removes the source.
[[nodiscard]] std::expected<void, RecordingStoreError> moveInto(const std::filesystem::path& source,
                                                                 const std::filesystem::path& destination);

[[nodiscard]] std::expected<void, RecordingStoreError> syncFolder(const std::filesystem::path& folder);

// Writes all `length` bytes to `fd`, again after an interrupted write; false on any other error.
[[nodiscard]] bool writeFully(int fd, const std::uint8_t* bytes, std::size_t length);

// The path's own ".partial" staging name.
std::filesystem::path partialPath(const std::filesystem::path& destination);

// Lexically normal absolute path without a trailing "/".
std::filesystem::path standardised(const std::filesystem::path& path);

}  // namespace storefiles
