#include "Audio/OffloadTransfer.h"

#include "Audio/StoreFiles.h"

#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace {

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

std::expected<void, RecordingStoreError> createParent(const fs::path& url)
{
    std::error_code error;
    fs::create_directories(url.parent_path(), error);
    if (error) {
        return std::unexpected(RecordingStoreError::fileError("createFolder", error.value(), url.parent_path()));
    }
    return {};
}

std::unexpected<RecordingStoreError> cancelled()
{
    return std::unexpected(RecordingStoreError::simple(RecordingStoreError::Kind::cancelled));
}

}  // namespace

namespace OffloadLocalWrite {

fs::path temporaryURL(const fs::path& folder)
{
    return folder / (".offload-transfer-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
}

std::expected<FileDescriptor, RecordingStoreError> openStream(const fs::path& url)
{
    if (auto created = createParent(url); !created) {
        return std::unexpected(created.error());
    }
    FileDescriptor fd(::open(url.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        return std::unexpected(RecordingStoreError::simple(RecordingStoreError::Kind::unknownWrite));
    }
    if (::fchmod(fd.get(), 0600) != 0) {
        return std::unexpected(RecordingStoreError::fileError("setMode", errno, url));
    }
    return fd;
}

std::expected<void, RecordingStoreError> write(std::span<const std::uint8_t> data, const fs::path& url)
{
    if (auto created = createParent(url); !created) {
        return created;
    }
    const fs::path staging = storefiles::partialPath(url);
    FileDescriptor fd(::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        return std::unexpected(RecordingStoreError::fileError("create", errno, staging));
    }
    if (!writeFully(fd.get(), data.data(), data.size()) || ::fsync(fd.get()) != 0 || fd.close() != 0) {
        return std::unexpected(RecordingStoreError::fileError("write", errno, staging));
    }
    return storefiles::install(staging, url);
}

}  // namespace OffloadLocalWrite

namespace AudioTransferStream {

std::expected<void, RecordingStoreError> send(const fs::path& url, const Writer& write, const CancellationToken& cancel)
{
    FileDescriptor fd(::open(url.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::unexpected(RecordingStoreError::fileError("open", errno, url));
    }
    std::vector<std::uint8_t> block(storefiles::blockSize);
    for (std::uint64_t offset = 0;;) {
        const ssize_t n = ::read(fd.get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(RecordingStoreError::fileError("read", errno, url));
        }
        if (n == 0) return {};
        if (cancel.isCancelled()) return cancelled();
        if (auto written = write(std::span(block.data(), std::size_t(n)), offset); !written) return written;
        offset += std::uint64_t(n);
    }
}

std::expected<void, RecordingStoreError> receive(const fs::path& url, std::uint64_t size, const Reader& read,
                                                 const CancellationToken& cancel)
{
    auto fd = OffloadLocalWrite::openStream(url);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    for (std::uint64_t offset = 0; offset < size;) {
        if (cancel.isCancelled()) return cancelled();
        const auto length = std::uint32_t(std::min<std::uint64_t>(size - offset, storefiles::blockSize));
        auto bytes = read(offset, length);
        if (!bytes) return std::unexpected(bytes.error());
        if (bytes->empty() || bytes->size() > length) {
            return std::unexpected(RecordingStoreError::of(OffloadError{OffloadError::Kind::verificationFailed}));
        }
        if (!writeFully(fd->get(), bytes->data(), bytes->size())) {
            return std::unexpected(RecordingStoreError::fileError("write", errno, url));
        }
        offset += bytes->size();
    }
    return {};
}

}  // namespace AudioTransferStream
