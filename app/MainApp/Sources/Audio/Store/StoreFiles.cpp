#include "Audio/Store/StoreFiles.h"

#include "Support/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace fs = std::filesystem;

namespace storefiles {

bool writeFully(int fd, const std::uint8_t* bytes, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

namespace {

std::unexpected<RecordingStoreError> failure(const char* operation, const fs::path& path, int error = errno)
{
    return std::unexpected(RecordingStoreError::fileError(operation, error, path));
}

}  // namespace

fs::path standardised(const fs::path& path)
{
    std::error_code ignored;
    const fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ignored);
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

fs::path partialPath(const fs::path& destination)
{
    fs::path staging = destination;
    staging += ".partial";
    return staging;
}

std::expected<void, RecordingStoreError> ensureOwnerOnlyFolder(const fs::path& folder)
{
    fs::path current;
    for (const auto& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            return failure("createFolder", current);
        }
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return failure("createFolder", folder);
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700) {
        RecordingStoreError refused = RecordingStoreError::simple(RecordingStoreError::Kind::unsafeScratch);
        refused.path = folder;
        return std::unexpected(refused);
    }
    return {};
}

std::expected<void, RecordingStoreError> syncFolder(const fs::path& folder)
{
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid() || ::fsync(directory.get()) != 0) {
        return failure("syncFolder", folder);
    }
    return {};
}

std::expected<void, RecordingStoreError> copyToStaging(const fs::path& source, const fs::path& staging,
                                                       const CancellationToken* cancel)
{
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        return failure("open", source);
    }
    ::unlink(staging.c_str());  // a staging file left by a crash
    FileDescriptor out(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid()) {
        return failure("create", staging);
    }
    bool keep = false;
    struct RemoveOnFailure {
        const fs::path& path;
        const bool& keep;
        ~RemoveOnFailure()
        {
            if (!keep) ::unlink(path.c_str());
        }
    } removeOnFailure{staging, keep};

    if (::fchmod(out.get(), 0600) != 0) {
        return failure("setMode", staging);
    }
    std::vector<std::uint8_t> block(blockSize);
    for (;;) {
        if (cancel && cancel->isCancelled()) {
            return std::unexpected(RecordingStoreError::simple(RecordingStoreError::Kind::cancelled));
        }
        const ssize_t n = ::read(in.get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure("read", source);
        }
        if (n == 0) break;
        if (!storefiles::writeFully(out.get(), block.data(), std::size_t(n))) {
            return failure("write", staging);
        }
    }
    if (::fsync(out.get()) != 0) {
        return failure("sync", staging);
    }
    if (out.close() != 0) {
        return failure("write", staging);
    }
    keep = true;
    return {};
}

std::expected<void, RecordingStoreError> install(const fs::path& staging, const fs::path& destination)
{
    if (::chmod(staging.c_str(), 0600) != 0) {
        return failure("setMode", staging);
    }
    // rename() replaces the old file in one step: there is never a moment without either.
    if (::rename(staging.c_str(), destination.c_str()) != 0) {
        return failure("rename", destination);
    }
    return syncFolder(destination.parent_path());
}

std::expected<void, RecordingStoreError> copyInto(const fs::path& source, const fs::path& destination)
{
    const fs::path staging = partialPath(destination);
    if (auto copied = copyToStaging(source, staging); !copied) {
        return copied;
    }
    auto installed = install(staging, destination);
    if (!installed) {
        ::unlink(staging.c_str());
    }
    return installed;
}

std::expected<void, RecordingStoreError> moveInto(const fs::path& source, const fs::path& destination)
{
    if (::rename(source.c_str(), destination.c_str()) == 0) {
        if (::chmod(destination.c_str(), 0600) != 0) {
            return failure("setMode", destination);
        }
        return syncFolder(destination.parent_path());
    }
    if (errno != EXDEV) {
        return failure("rename", source);
    }
    if (auto copied = copyInto(source, destination); !copied) {
        return copied;
    }
    if (::unlink(source.c_str()) != 0) {
        return failure("remove", source);
    }
    return {};
}

}  // namespace storefiles
