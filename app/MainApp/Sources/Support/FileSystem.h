#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

struct FileSystemError {
    enum class Kind { createTemporary, write, sync, rename, syncFolder, createFolder, notAFolder, notOwned, setMode };
    Kind kind;
    int systemError = 0;  // errno of the failing call, 0 when none
    std::filesystem::path path;

    std::string userMessage() const;
    friend bool operator==(const FileSystemError&, const FileSystemError&) = default;
};

struct AtomicWriteOptions {
    mode_t mode = 0600;
    // Runs after the temporary file is written and synced, before it replaces the target.
    // Tests use it to stop the process at the worst moment.
    std::function<void(const std::filesystem::path& temporary)> beforeRename;
};

// Writes `bytes` to a temporary file beside `path`, fsyncs it, renames it over `path` and
// fsyncs the folder: a crash leaves either the old file or the new one, never a mix.
[[nodiscard]] std::expected<void, FileSystemError> writeFileAtomically(
    const std::filesystem::path& path, std::string_view bytes, const AtomicWriteOptions& options = {});

enum class ExistingFolder { keepMode, makeOwnerOnly };

// Creates `path` and any missing parents with mode 0700. With makeOwnerOnly an existing
// folder must belong to this user and is tightened to 0700.
[[nodiscard]] std::expected<void, FileSystemError> ensurePrivateFolder(
    const std::filesystem::path& path, ExistingFolder existing = ExistingFolder::keepMode);
