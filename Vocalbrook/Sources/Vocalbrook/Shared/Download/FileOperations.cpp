#include "Vocalbrook/Shared/Download/FileOperations.h"

#include "Vocalbrook/Shared/Download/HFTreeLister.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <fcntl.h>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace vocalbrook::fileops {

namespace {

namespace fs = std::filesystem;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }
    // Closes now and reports the failure, which matters after writes.
    int close() noexcept
    {
        const int result = m_fd >= 0 ? ::close(m_fd) : 0;
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

struct TemporaryFile {
    FileDescriptor descriptor;
    fs::path path;
};

// A new, empty temporary file beside `target`: ".<name>.tmp-XXXXXX".
std::expected<TemporaryFile, DownloadError> temporaryBeside(const fs::path& target)
{
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(DownloadError::fileSystemError("create a temporary file for", target.string(), errno));
    return TemporaryFile{FileDescriptor(fd), fs::path(pattern)};
}

std::expected<void, DownloadError> copyIntoPlace(const fs::path& source, const fs::path& destination)
{
    FileDescriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input.valid()) return std::unexpected(DownloadError::fileSystemError("read", source.string(), errno));
    auto temporary = temporaryBeside(destination);
    if (!temporary) return std::unexpected(temporary.error());
    FileDescriptor& output = temporary->descriptor;
    const fs::path& temporaryPath = temporary->path;

    const auto fail = [&temporaryPath](std::string operation, int code) {
        std::error_code ignored;
        fs::remove(temporaryPath, ignored);
        return std::unexpected(DownloadError::fileSystemError(std::move(operation), temporaryPath.string(), code));
    };

    char buffer[1 << 16];
    while (true) {
        const ssize_t count = ::read(input.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail("read", errno);
        }
        if (count == 0) break;
        if (!writeAll(output.get(), std::string_view(buffer, static_cast<std::size_t>(count)))) return fail("write", errno);
    }
    struct stat sourceInfo {};
    if (::fstat(input.get(), &sourceInfo) == 0) ::fchmod(output.get(), sourceInfo.st_mode & 07777);
    if (::fsync(output.get()) != 0) return fail("sync", errno);
    if (output.close() != 0) return fail("close", errno);
    if (::rename(temporaryPath.c_str(), destination.c_str()) != 0) return fail("move into place", errno);
    std::error_code ignored;
    fs::remove(source, ignored);
    return {};
}

}  // namespace

bool existsNoFollow(const fs::path& path) noexcept
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::expected<void, DownloadError> writeFileAtomically(const fs::path& path, std::string_view bytes)
{
    auto temporary = temporaryBeside(path);
    if (!temporary) return std::unexpected(temporary.error());
    FileDescriptor& output = temporary->descriptor;
    const fs::path& temporaryPath = temporary->path;
    const auto fail = [&temporaryPath](std::string operation, int code) {
        std::error_code ignored;
        fs::remove(temporaryPath, ignored);
        return std::unexpected(DownloadError::fileSystemError(std::move(operation), temporaryPath.string(), code));
    };
    ::fchmod(output.get(), 0644);
    if (!writeAll(output.get(), bytes)) return fail("write", errno);
    if (::fsync(output.get()) != 0) return fail("sync", errno);
    if (output.close() != 0) return fail("close", errno);
    if (::rename(temporaryPath.c_str(), path.c_str()) != 0) return fail("move into place", errno);
    return {};
}

std::expected<void, DownloadError> moveReplacing(const fs::path& source, const fs::path& destination)
{
    std::error_code error;
    const auto existing = fs::symlink_status(destination, error).type();
    if (existing == fs::file_type::directory) {
        // A rename cannot replace a folder with a file; the folder has to go first.
        fs::remove_all(destination, error);
    }
    if (::rename(source.c_str(), destination.c_str()) == 0) return {};
    const int code = errno;
    if (code == EXDEV) return copyIntoPlace(source, destination);
    return std::unexpected(DownloadError::fileSystemError("move into place", destination.string(), code));
}

std::expected<fs::path, DownloadError> confinedDestination(const fs::path& root, std::string_view relative)
{
    if (!isConfinedRelativePath(relative)) return std::unexpected(DownloadError::unsafePathError(std::string(relative)));
    const fs::path destination = root / fs::path(relative);

    std::error_code error;
    fs::path canonicalRoot = fs::weakly_canonical(root, error);
    if (error) return std::unexpected(DownloadError::fileSystemError("resolve", root.string(), error));
    if (!canonicalRoot.has_filename()) canonicalRoot = canonicalRoot.parent_path();

    // Only folders that already exist can lead elsewhere; walk them as they are.
    fs::path walked = root;
    const fs::path relativePath(relative);
    for (auto component = relativePath.begin(); component != relativePath.end(); ++component) {
        if (std::next(component) == relativePath.end()) break;  // the destination itself is never followed
        walked /= *component;
        const auto status = fs::symlink_status(walked, error);
        if (error || status.type() == fs::file_type::not_found) break;
        if (status.type() != fs::file_type::symlink) continue;
        const fs::path target = fs::weakly_canonical(walked, error);
        if (error) return std::unexpected(DownloadError::unsafePathError(std::string(relative)));
        const auto [rootEnd, targetPosition] =
            std::mismatch(canonicalRoot.begin(), canonicalRoot.end(), target.begin(), target.end());
        if (rootEnd != canonicalRoot.end()) return std::unexpected(DownloadError::unsafePathError(std::string(relative)));
    }
    return destination;
}

}  // namespace vocalbrook::fileops
