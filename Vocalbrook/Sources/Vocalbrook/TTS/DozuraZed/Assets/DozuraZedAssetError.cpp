#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedAssetError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vocalbrook {

namespace {

// Closes the descriptor on every path out.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string DozuraZedFileError::userMessage() const
{
    return "Could not read " + path.string() + ": " + error.message();
}

std::string DozuraZedJsonError::userMessage() const
{
    return "The file is not valid JSON: " + detail;
}

std::string userMessage(const DozuraZedAssetError& error)
{
    return std::visit([](const auto& value) { return value.userMessage(); }, error);
}

std::expected<std::string, DozuraZedFileError> readDozuraZedAssetFile(const std::filesystem::path& file)
{
    const auto failure = [&file](int code) {
        return std::unexpected(DozuraZedFileError{file, std::error_code(code, std::generic_category())});
    };
    FileDescriptor descriptor{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (descriptor.fd < 0) return failure(errno);
    struct stat status {};
    if (::fstat(descriptor.fd, &status) != 0) return failure(errno);
    if (S_ISDIR(status.st_mode)) return failure(EISDIR);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 0));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(descriptor.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return failure(errno);
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

}  // namespace vocalbrook
