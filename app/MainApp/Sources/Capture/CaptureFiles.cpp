#include "Capture/CaptureFiles.h"

#include "Support/FileDescriptor.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace capturefiles {

namespace {


}  // namespace

std::expected<std::uint64_t, int> fileSize(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(errno);
    return static_cast<std::uint64_t>(info.st_size);
}

std::expected<void, CaptureFileError> copyFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    const FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return std::unexpected(CaptureFileError{CaptureFileError::Kind::copy, errno, from});
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0) return std::unexpected(CaptureFileError{CaptureFileError::Kind::copy, errno, to});

    std::array<unsigned char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(CaptureFileError{CaptureFileError::Kind::copy, errno, from});
        if (got == 0) break;
        std::size_t written = 0;
        while (written < static_cast<std::size_t>(got)) {
            const ssize_t n = ::write(out.get(), buffer.data() + written, static_cast<std::size_t>(got) - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::unexpected(CaptureFileError{CaptureFileError::Kind::copy, n < 0 ? errno : EIO, to});
            written += static_cast<std::size_t>(n);
        }
    }
    if (::fsync(out.get()) != 0) return std::unexpected(CaptureFileError{CaptureFileError::Kind::sync, errno, to});
    if (::fchmod(out.get(), 0600) != 0) return std::unexpected(CaptureFileError{CaptureFileError::Kind::copy, errno, to});
    if (::close(out.release()) != 0) return std::unexpected(CaptureFileError{CaptureFileError::Kind::copy, errno, to});
    return {};
}

std::expected<void, CaptureFileError> moveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(CaptureFileError{CaptureFileError::Kind::replace, errno, to});
    const FileDescriptor folder(::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) (void)::fsync(folder.get());
    return {};
}

}  // namespace capturefiles
