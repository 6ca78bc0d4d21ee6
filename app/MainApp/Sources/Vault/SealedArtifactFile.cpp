#include "Vault/SealedArtifactFile.h"

#include "Support/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <utility>

namespace fs = std::filesystem;

namespace {


std::unexpected<SealedFileError> fileFailure(SealedFileError::Kind kind, const fs::path& path, int error = errno)
{
    return std::unexpected(SealedFileError{kind, std::nullopt, error, path});
}

// Reads until `out` is full or the file ends; the count read, or -1 with errno.
ssize_t readFully(int fd, std::uint8_t* out, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, out + done, length - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += std::size_t(n);
    }
    return ssize_t(done);
}

ssize_t preadFully(int fd, std::uint8_t* out, std::size_t length, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out + done, length - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += std::size_t(n);
    }
    return ssize_t(done);
}

bool writeFully(int fd, const std::uint8_t* bytes, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Fills `out` from the plaintext: the count given (short only at its end), or -1 with errno.
using PlaintextSource = std::function<ssize_t(std::uint8_t* out, std::size_t length)>;

std::expected<SealedArtifactHeader, SealedFileError> sealInto(const PlaintextSource& source, std::uint64_t plaintextSize,
                                                              const fs::path& staging, const fs::path& destination,
                                                              const VaultRootKey& root, std::uint32_t chunkSize)
{
    const SealedArtifactHeader header = SealedArtifactHeader::fresh(plaintextSize, chunkSize);

    std::error_code ignored;
    fs::remove(staging, ignored);  // a staging file left by a crash
    FileDescriptor out(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid()) {
        return fileFailure(SealedFileError::Kind::createStaging, staging);
    }
    if (::fchmod(out.get(), 0600) != 0) {  // whatever the umask
        return fileFailure(SealedFileError::Kind::setMode, staging);
    }
    const auto encoded = header.encoded();
    if (!writeFully(out.get(), encoded.data(), encoded.size())) {
        return fileFailure(SealedFileError::Kind::writeStaging, staging);
    }

    const SealedChunkCipher cipher(header, root);
    std::vector<std::uint8_t> plaintext(std::min<std::uint64_t>(chunkSize, std::max<std::uint64_t>(plaintextSize, 1)));
    std::vector<std::uint8_t> sealed;
    std::uint64_t readSoFar = 0;
    for (std::uint64_t i = 0; i < header.chunkCount(); ++i) {
        const SealedChunkLayout layout = header.chunkLayout(i);
        plaintext.resize(layout.plaintextLength);
        const ssize_t n = source(plaintext.data(), layout.plaintextLength);
        if (n < 0) {
            return fileFailure(SealedFileError::Kind::readSource, {});
        }
        readSoFar += std::uint64_t(n);
        if (std::size_t(n) < layout.plaintextLength) {
            return std::unexpected(SealedFileError::of(SealedArtifactError::truncatedFile(plaintextSize, readSoFar)));
        }
        if (auto ok = cipher.sealInto(plaintext, std::int64_t(i), sealed); !ok) {
            return std::unexpected(SealedFileError::of(ok.error()));
        }
        if (!writeFully(out.get(), sealed.data(), sealed.size())) {
            return fileFailure(SealedFileError::Kind::writeStaging, staging);
        }
    }
    if (::fsync(out.get()) != 0) {
        return fileFailure(SealedFileError::Kind::syncStaging, staging);
    }
    ::close(out.release());

    // rename() replaces an old destination in one step, so no moment exists without either file.
    if (::rename(staging.c_str(), destination.c_str()) != 0) {
        return fileFailure(SealedFileError::Kind::install, destination);
    }
    return header;
}

}  // namespace

std::string SealedFileError::userMessage() const
{
    const std::string reason = systemError != 0 ? std::string(" (") + std::strerror(systemError) + ")" : std::string();
    const std::string name = path.filename().string();
    switch (kind) {
    case Kind::format:
        return format ? format->userMessage() : std::string("This encrypted recording could not be read.");
    case Kind::openSource:
    case Kind::readSource:
        return "Couldn't read the recording" + reason + ".";
    case Kind::createStaging:
    case Kind::writeStaging:
    case Kind::syncStaging:
    case Kind::install:
        return "Couldn't save the encrypted recording " + name + reason + ".";
    case Kind::setMode:
        return "Couldn't restrict access to " + name + reason + ".";
    case Kind::openSealed:
    case Kind::readSealed:
        return "Couldn't read the encrypted recording " + name + reason + ".";
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const SealedFileError& error)
{
    return os << error.userMessage();
}

namespace SealedRecordingWriter {

namespace {

std::expected<SealedArtifactHeader, SealedFileError> sealStaged(const PlaintextSource& source, std::uint64_t plaintextSize,
                                                                const fs::path& destination, const VaultRootKey& root,
                                                                std::uint32_t chunkSize)
{
    fs::path staging = destination;
    staging += ".partial";
    auto sealed = sealInto(source, plaintextSize, staging, destination, root, chunkSize);
    if (!sealed) {
        ::unlink(staging.c_str());
        return sealed;
    }
    // The sealed file already stands; only its permissions could not be set.
    if (::chmod(destination.c_str(), 0600) != 0) {
        return fileFailure(SealedFileError::Kind::setMode, destination);
    }
    return sealed;
}

}  // namespace

std::expected<SealedArtifactHeader, SealedFileError> seal(const fs::path& source, const fs::path& destination,
                                                          const VaultRootKey& root, std::uint32_t chunkSize)
{
    Q_ASSERT(chunkSize != 0);
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        return fileFailure(SealedFileError::Kind::openSource, source);
    }
    const off_t end = ::lseek(in.get(), 0, SEEK_END);
    if (end < 0 || ::lseek(in.get(), 0, SEEK_SET) != 0) {
        return fileFailure(SealedFileError::Kind::readSource, source);
    }
    // Past 2^32 chunks the nonce's index would repeat.
    const std::uint64_t plaintextSize = std::uint64_t(end);
    if (plaintextSize / chunkSize >= (std::uint64_t(1) << 32)) {
        return std::unexpected(SealedFileError::of(SealedArtifactError::outOfRange(std::int64_t(1) << 32)));
    }

    const int fd = in.get();
    return sealStaged([fd](std::uint8_t* out, std::size_t length) { return readFully(fd, out, length); }, plaintextSize,
                      destination, root, chunkSize);
}

std::expected<SealedArtifactHeader, SealedFileError> sealBytes(std::span<const std::uint8_t> plaintext,
                                                               const fs::path& destination, const VaultRootKey& root,
                                                               std::uint32_t chunkSize)
{
    Q_ASSERT(chunkSize != 0);
    std::size_t offset = 0;
    return sealStaged(
        [plaintext, &offset](std::uint8_t* out, std::size_t length) {
            const std::size_t n = std::min(length, plaintext.size() - offset);
            std::memcpy(out, plaintext.data() + offset, n);
            offset += n;
            return ssize_t(n);
        },
        plaintext.size(), destination, root, chunkSize);
}

}  // namespace SealedRecordingWriter

// --- SealedArtifactReader --------------------------------------------------------------------

SealedArtifactReader::SealedArtifactReader(int fd, fs::path path, SealedChunkCipher cipher)
    : m_fd(fd)
    , m_path(std::move(path))
    , m_cipher(std::move(cipher))
{
}

SealedArtifactReader::SealedArtifactReader(SealedArtifactReader&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
    , m_cipher(other.m_cipher)
    , m_cachedIndex(std::exchange(other.m_cachedIndex, std::nullopt))
    , m_cachedPlaintext(std::move(other.m_cachedPlaintext))
    , m_sealedBuffer(std::move(other.m_sealedBuffer))
{
}

SealedArtifactReader::~SealedArtifactReader()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::expected<SealedArtifactReader, SealedFileError> SealedArtifactReader::open(const fs::path& path,
                                                                                const std::optional<VaultRootKey>& root)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return fileFailure(SealedFileError::Kind::openSealed, path);
    }
    std::array<std::uint8_t, SealedArtifactHeader::encodedSize> bytes{};
    const ssize_t n = preadFully(fd.get(), bytes.data(), bytes.size(), 0);
    if (n < 0) {
        return fileFailure(SealedFileError::Kind::readSealed, path);
    }
    const auto header = SealedArtifactHeader::decode(std::span(bytes.data(), std::size_t(n)));
    if (!header) {
        return std::unexpected(SealedFileError::of(header.error()));
    }
    if (!root) {
        return std::unexpected(SealedFileError::of({SealedArtifactError::Kind::keyUnavailable}));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return fileFailure(SealedFileError::Kind::readSealed, path);
    }
    if (std::uint64_t(info.st_size) != header->sealedByteCount()) {
        return std::unexpected(
            SealedFileError::of(SealedArtifactError::truncatedFile(header->sealedByteCount(), std::uint64_t(info.st_size))));
    }
    return SealedArtifactReader(fd.release(), path, SealedChunkCipher(*header, *root));
}

std::expected<void, SealedFileError> SealedArtifactReader::loadChunk(std::uint64_t index)
{
    const SealedArtifactHeader& head = header();
    if (index >= head.chunkCount()) {
        return std::unexpected(SealedFileError::of(SealedArtifactError::outOfRange(std::int64_t(index))));
    }
    if (m_cachedIndex == index) {
        return {};
    }
    const SealedChunkLayout layout = head.chunkLayout(index);
    const std::size_t length = std::size_t(layout.plaintextLength) + SealedArtifactHeader::tagSize;
    m_sealedBuffer.resize(length);
    const ssize_t n = preadFully(m_fd, m_sealedBuffer.data(), length, layout.fileOffset);
    if (n < 0) {
        return fileFailure(SealedFileError::Kind::readSealed, m_path);
    }
    if (std::size_t(n) < length) {  // the file shrank after it was opened
        return std::unexpected(SealedFileError::of(
            SealedArtifactError::truncatedFile(head.sealedByteCount(), layout.fileOffset + std::uint64_t(n))));
    }
    m_cachedIndex.reset();
    if (auto opened = m_cipher.openInto(m_sealedBuffer, std::int64_t(index), m_cachedPlaintext); !opened) {
        return std::unexpected(SealedFileError::of(opened.error()));
    }
    m_cachedIndex = index;
    return {};
}

std::expected<std::vector<std::uint8_t>, SealedFileError> SealedArtifactReader::readChunk(std::uint64_t index)
{
    if (auto loaded = loadChunk(index); !loaded) {
        return std::unexpected(loaded.error());
    }
    return m_cachedPlaintext;
}

std::expected<std::vector<std::uint8_t>, SealedFileError> SealedArtifactReader::read(std::uint64_t offset,
                                                                                     std::size_t length)
{
    const std::uint64_t size = plaintextSize();
    std::vector<std::uint8_t> out(offset < size ? std::size_t(std::min<std::uint64_t>(length, size - offset)) : 0);
    auto written = readInto(offset, out);
    if (!written) {
        return std::unexpected(written.error());
    }
    out.resize(*written);
    return out;
}

std::expected<std::size_t, SealedFileError> SealedArtifactReader::readInto(std::uint64_t offset,
                                                                           std::span<std::uint8_t> out)
{
    const std::uint64_t size = plaintextSize();
    if (offset >= size || out.empty()) {
        return 0;
    }
    const std::uint64_t end = offset + std::min<std::uint64_t>(out.size(), size - offset);
    const std::uint64_t chunkSize = header().chunkSize;
    std::size_t written = 0;
    for (std::uint64_t position = offset; position < end;) {
        const std::uint64_t index = position / chunkSize;
        if (auto loaded = loadChunk(index); !loaded) {
            return std::unexpected(loaded.error());
        }
        const std::uint64_t within = position - index * chunkSize;
        const std::uint64_t take = std::min<std::uint64_t>(m_cachedPlaintext.size() - within, end - position);
        std::memcpy(out.data() + written, m_cachedPlaintext.data() + within, std::size_t(take));
        written += std::size_t(take);
        position += take;
    }
    return written;
}

std::expected<void, SealedFileError> SealedArtifactReader::authenticateAll()
{
    for (std::uint64_t index = 0; index < header().chunkCount(); ++index) {
        if (auto loaded = loadChunk(index); !loaded) {
            return loaded;
        }
    }
    return {};
}
