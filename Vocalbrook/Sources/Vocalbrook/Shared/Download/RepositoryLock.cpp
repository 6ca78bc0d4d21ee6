#include "Vocalbrook/Shared/Download/RepositoryLock.h"

#include "Vocalbrook/Shared/Download/RetryPolicy.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace vocalbrook {

namespace {

namespace fs = std::filesystem;

thread_local std::set<fs::path> t_heldLocks;

}  // namespace

fs::path RepositoryLock::lockFilePath(const fs::path& repositoryFolder)
{
    fs::path folder = repositoryFolder.lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    return folder.parent_path() / ("." + folder.filename().string() + ".lock");
}

std::expected<RepositoryLock, DownloadError> RepositoryLock::acquire(const fs::path& repositoryFolder,
                                                                     std::stop_token stopToken)
{
    const fs::path lockFile = lockFilePath(repositoryFolder);
    if (t_heldLocks.contains(lockFile)) return RepositoryLock(-1, fs::path{});

    std::error_code error;
    fs::create_directories(lockFile.parent_path(), error);
    if (error) return std::unexpected(DownloadError::fileSystemError("create the folder", lockFile.parent_path().string(), error));
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(DownloadError::fileSystemError("open the lock file", lockFile.string(), errno));

    // Polled rather than blocking, so that a cancelled load stops waiting.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        if (code != EWOULDBLOCK && code != EINTR) {
            ::close(fd);
            return std::unexpected(DownloadError::fileSystemError("lock", lockFile.string(), code));
        }
        if (!RetryPolicy::sleepFor(0.02, stopToken)) {
            ::close(fd);
            return std::unexpected(DownloadError::cancelledError());
        }
    }
    t_heldLocks.insert(lockFile);
    return RepositoryLock(fd, lockFile);
}

RepositoryLock::RepositoryLock(RepositoryLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_key(std::move(other.m_key))
{
}

RepositoryLock::~RepositoryLock()
{
    if (m_fd < 0) return;
    t_heldLocks.erase(m_key);
    ::close(m_fd);  // releases the flock
}

}  // namespace vocalbrook
