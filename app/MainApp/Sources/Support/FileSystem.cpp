#include "Support/FileSystem.h"

#include "Support/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {


std::unexpected<FileSystemError> failure(FileSystemError::Kind kind, const std::filesystem::path& path, int error = errno)
{
    return std::unexpected(FileSystemError{kind, error, path});
}

}  // namespace

std::string FileSystemError::userMessage() const
{
    const std::string reason = systemError != 0 ? std::string(" (") + std::strerror(systemError) + ")" : std::string();
    switch (kind) {
    case Kind::createTemporary:
    case Kind::write:
    case Kind::sync:
    case Kind::rename:
    case Kind::syncFolder:
        return "Couldn't save " + path.filename().string() + reason + ".";
    case Kind::createFolder:
        return "Couldn't create the folder " + path.string() + reason + ".";
    case Kind::notAFolder:
        return path.string() + " exists but is not a folder.";
    case Kind::notOwned:
        return "The folder " + path.string() + " belongs to another user, so it can't hold private files.";
    case Kind::setMode:
        return "Couldn't restrict access to " + path.string() + reason + ".";
    }
    return {};
}

std::expected<void, FileSystemError> writeFileAtomically(
    const std::filesystem::path& path, std::string_view bytes, const AtomicWriteOptions& options)
{
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    FileDescriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
    const std::filesystem::path temporary(pattern);
    if (!file.valid()) {
        return failure(FileSystemError::Kind::createTemporary, path);
    }
    bool keepTemporary = false;
    struct RemoveOnFailure {
        const std::filesystem::path& temporary;
        bool& keep;
        ~RemoveOnFailure()
        {
            if (!keep) {
                ::unlink(temporary.c_str());
            }
        }
    } removeOnFailure{temporary, keepTemporary};

    if (::fchmod(file.get(), options.mode) != 0) {
        return failure(FileSystemError::Kind::setMode, path);
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure(FileSystemError::Kind::write, path);
        }
        written += std::size_t(n);
    }
    if (::fsync(file.get()) != 0) {
        return failure(FileSystemError::Kind::sync, path);
    }
    if (file.close() != 0) {
        return failure(FileSystemError::Kind::write, path);
    }
    if (options.beforeRename) {
        options.beforeRename(temporary);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return failure(FileSystemError::Kind::rename, path);
    }
    keepTemporary = true;  // it is the target now

    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid() || ::fsync(directory.get()) != 0) {
        return failure(FileSystemError::Kind::syncFolder, path);
    }
    return {};
}

std::expected<void, FileSystemError> ensurePrivateFolder(const std::filesystem::path& path, ExistingFolder existing)
{
    std::filesystem::path current;
    for (const auto& part : path) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) == 0) {
            continue;
        }
        if (errno != EEXIST) {
            return failure(FileSystemError::Kind::createFolder, current);
        }
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return failure(FileSystemError::Kind::createFolder, path);
    }
    if (!S_ISDIR(info.st_mode)) {
        return failure(FileSystemError::Kind::notAFolder, path, 0);
    }
    if (existing == ExistingFolder::makeOwnerOnly) {
        if (info.st_uid != ::geteuid()) {
            return failure(FileSystemError::Kind::notOwned, path, 0);
        }
        if ((info.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
            return failure(FileSystemError::Kind::setMode, path);
        }
    }
    return {};
}
