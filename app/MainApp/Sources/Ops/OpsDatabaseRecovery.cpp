#include "Ops/OpsDatabaseRecovery.h"

#include <algorithm>
#include <system_error>

namespace OpsDatabaseRecovery {

namespace {

std::filesystem::path withSuffix(const std::filesystem::path& path, std::string_view suffix)
{
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

bool anyExists(const std::filesystem::path& path)
{
    std::error_code ignored;
    for (const std::string_view suffix : {"", "-wal", "-shm"}) {
        if (std::filesystem::exists(std::filesystem::symlink_status(withSuffix(path, suffix), ignored))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool setsAside(const OpsDatabaseOpenError& error)
{
    switch (error.kind) {
    case OpsDatabaseOpenError::Kind::createFolder:
    case OpsDatabaseOpenError::Kind::archiveFromNewerVersion:
        return false;
    case OpsDatabaseOpenError::Kind::database:
        return !(error.database && error.database->isTransient());
    }
    return false;
}

std::filesystem::path setAsidePath(const std::filesystem::path& path, jsonenc::Timestamp now)
{
    // ISO 8601 basic form: sorts by time and has no ':' for file systems that refuse it.
    std::string stamp = jsonenc::formatIso8601(now).value_or("00000000T000000Z");
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    return withSuffix(path, ".damaged-" + stamp);
}

std::expected<std::filesystem::path, FileSystemError> setAside(const std::filesystem::path& path,
                                                               jsonenc::Timestamp now)
{
    const std::filesystem::path stamped = setAsidePath(path, now);
    std::filesystem::path target = stamped;
    // Two failures within one second must not overwrite the first copy.
    for (int n = 2; anyExists(target); ++n) {
        target = withSuffix(stamped, "-" + std::to_string(n));
    }
    for (const std::string_view suffix : {"-wal", "-shm", ""}) {
        std::error_code error;
        std::filesystem::rename(withSuffix(path, suffix), withSuffix(target, suffix), error);
        if (error && !(error == std::errc::no_such_file_or_directory && !suffix.empty())) {
            return std::unexpected(
                FileSystemError{FileSystemError::Kind::rename, error.value(), withSuffix(path, suffix)});
        }
    }
    return target;
}

}  // namespace OpsDatabaseRecovery
