#pragma once

#include <filesystem>

namespace dbfiles {

// Creates the database file owner-only before SQLite opens it: SQLite gives its "-wal" and
// "-shm" files the main file's mode, so all three stay owner-only whatever the umask.
void createOwnerOnlyIfMissing(const std::filesystem::path& path);

// Sets the file and its "-wal" and "-shm" companions to 0600; failures are ignored, the
// data folder is owner-only already.
void restrictToOwner(const std::filesystem::path& path);

}  // namespace dbfiles
