#pragma once

#include "Ops/OpsDatabase.h"

#include "Support/FileSystem.h"
#include "Support/JsonEncoding.h"

#include <expected>
#include <filesystem>

// What to do with an existing operations database file that would not open or migrate.
// Setting it aside keeps its rows for inspection and lets the next launches keep their
// queue in a fresh file instead of running from memory every time.
namespace OpsDatabaseRecovery {

// A damaged file is set aside. A newer build's file stays untouched for that build, and a
// passing condition (a lock, a full disk, a read-only medium) is not the file's fault.
bool setsAside(const OpsDatabaseOpenError& error);

// "<file name>.damaged-yyyyMMddTHHmmssZ" beside the file.
std::filesystem::path setAsidePath(const std::filesystem::path& path, jsonenc::Timestamp now);

// Moves the "-wal" and "-shm" companions, then the file, to a free set-aside name and returns
// it. The companions go first: a stale WAL left beside a fresh file would be replayed into it.
[[nodiscard]] std::expected<std::filesystem::path, FileSystemError> setAside(const std::filesystem::path& path,
                                                                             jsonenc::Timestamp now);

}  // namespace OpsDatabaseRecovery
