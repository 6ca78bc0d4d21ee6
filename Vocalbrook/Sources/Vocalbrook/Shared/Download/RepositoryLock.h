#pragma once

#include "Vocalbrook/Shared/Download/DownloadTypes.h"

#include <expected>
#include <filesystem>
#include <stop_token>

namespace vocalbrook {

// Keeps one repository folder to one loader at a time, across threads and processes: an exclusive
// flock(2) on "<folder>.lock" beside the folder (the lock must survive the folder being purged).
// Re-entrant on one thread, so a load step may load through the hub again.
class RepositoryLock {
public:
    static std::expected<RepositoryLock, DownloadError> acquire(const std::filesystem::path& repositoryFolder,
                                                                std::stop_token stopToken = {});

    RepositoryLock(RepositoryLock&& other) noexcept;
    RepositoryLock& operator=(RepositoryLock&&) = delete;
    RepositoryLock(const RepositoryLock&) = delete;
    ~RepositoryLock();

    static std::filesystem::path lockFilePath(const std::filesystem::path& repositoryFolder);

private:
    RepositoryLock(int fd, std::filesystem::path key) noexcept : m_fd(fd), m_key(std::move(key)) {}

    int m_fd = -1;  // -1 when this thread already held the lock
    std::filesystem::path m_key;
};

}  // namespace vocalbrook
