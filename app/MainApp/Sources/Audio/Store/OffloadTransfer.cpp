#include "Audio/Store/OffloadTransfer.h"

#include "Audio/Store/StoreFiles.h"

#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fs = std::filesystem;

namespace {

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
    if (!storefiles::writeFully(fd.get(), data.data(), data.size()) || ::fsync(fd.get()) != 0 || fd.close() != 0) {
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
                                                 const CancellationToken& cancel, const Received& received,
                                                 bool carryOn)
{
    std::uint64_t start = 0;
    if (carryOn) {
        FileDescriptor existing(::open(url.c_str(), O_WRONLY | O_CLOEXEC));
        const off_t end = existing.valid() ? ::lseek(existing.get(), 0, SEEK_END) : -1;
        if (end >= 0 && std::uint64_t(end) <= size) {
            start = std::uint64_t(end);
        }
    }
    auto fd = [&]() -> std::expected<FileDescriptor, RecordingStoreError> {
        if (start == 0) return OffloadLocalWrite::openStream(url);
        FileDescriptor kept(::open(url.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        if (!kept.valid()) return std::unexpected(RecordingStoreError::fileError("open", errno, url));
        return kept;
    }();
    if (!fd) {
        return std::unexpected(fd.error());
    }
    if (start > 0 && received) {
        // Carrying on: the bytes already here are read once and handed on first, so whoever
        // checks them sees the whole file as it is, not what an earlier attempt handed on.
        FileDescriptor in(::open(url.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in.valid()) return std::unexpected(RecordingStoreError::fileError("open", errno, url));
        std::vector<std::uint8_t> block(storefiles::blockSize);
        for (std::uint64_t offset = 0; offset < start;) {
            if (cancel.isCancelled()) return cancelled();
            const auto want = std::size_t(std::min<std::uint64_t>(block.size(), start - offset));
            const ssize_t n = ::pread(in.get(), block.data(), want, off_t(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::unexpected(RecordingStoreError::fileError("read", n < 0 ? errno : EIO, url));
            if (!received(std::span(block.data(), std::size_t(n)), offset)) {
                return std::unexpected(RecordingStoreError::of(OffloadError{OffloadError::Kind::verificationFailed}));
            }
            offset += std::uint64_t(n);
        }
    }
    for (std::uint64_t offset = start; offset < size;) {
        if (cancel.isCancelled()) return cancelled();
        const auto length = std::uint32_t(std::min<std::uint64_t>(size - offset, storefiles::blockSize));
        auto bytes = read(offset, length);
        if (!bytes) return std::unexpected(bytes.error());
        if (bytes->empty() || bytes->size() > length) {
            return std::unexpected(RecordingStoreError::of(OffloadError{OffloadError::Kind::verificationFailed}));
        }
        if (!storefiles::writeFully(fd->get(), bytes->data(), bytes->size())) {
            return std::unexpected(RecordingStoreError::fileError("write", errno, url));
        }
        if (received && !received(*bytes, offset)) {
            return std::unexpected(RecordingStoreError::of(OffloadError{OffloadError::Kind::verificationFailed}));
        }
        offset += bytes->size();
    }
    return {};
}

}  // namespace AudioTransferStream
