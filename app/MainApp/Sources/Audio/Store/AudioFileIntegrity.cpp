#include "Audio/Store/AudioFileIntegrity.h"

#include "Audio/Store/StoreFiles.h"
#include "Support/FileDescriptor.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace AudioFileIntegrity {

namespace {

// Keeps the chunk buffer bounded on a forged header.
constexpr std::uint32_t largestChunk = 16'777'216;

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

ssize_t preadSome(int fd, std::uint8_t* out, std::size_t length, std::uint64_t offset)
{
    for (;;) {
        const ssize_t n = ::pread(fd, out, length, off_t(offset));
        if (n >= 0 || errno != EINTR) return n;
    }
}

RecordingStoreError verificationFailed()
{
    return RecordingStoreError::of(OffloadError{OffloadError::Kind::verificationFailed});
}

RecordingStoreError cancelled()
{
    return RecordingStoreError::simple(RecordingStoreError::Kind::cancelled);
}

}  // namespace

// --- Check ---------------------------------------------------------------------------------------

struct Check::Hash {
    std::unique_ptr<EVP_MD_CTX, DigestFree> context {EVP_MD_CTX_new()};
};

Check::Check(std::optional<VaultRootKey> key) : m_hash(std::make_unique<Hash>()), m_key(std::move(key))
{
    if (!m_hash->context || EVP_DigestInit_ex(m_hash->context.get(), EVP_sha256(), nullptr) != 1) {
        fail(verificationFailed());
    }
}

Check::~Check() = default;
Check::Check(Check&&) noexcept = default;
Check& Check::operator=(Check&&) noexcept = default;

void Check::fail(RecordingStoreError error)
{
    if (!m_failure) m_failure = std::move(error);
}

void Check::expectLength(std::uint64_t length)
{
    m_expectedLength = length;
    if (m_header && m_header->sealedByteCount() != length) fail(verificationFailed());
}

void Check::append(std::span<const std::uint8_t> bytes)
{
    if (m_failure || bytes.empty()) return;
    EVP_DigestUpdate(m_hash->context.get(), bytes.data(), bytes.size());
    m_length += bytes.size();

    if (!m_header) {
        const std::size_t take = std::min(bytes.size(), SealedArtifactHeader::encodedSize - m_head.size());
        m_head.insert(m_head.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(take));
        bytes = bytes.subspan(take);
        if (m_head.size() < SealedArtifactHeader::encodedSize) return;
        auto header = SealedArtifactHeader::decode(m_head);
        if (!header) return fail(RecordingStoreError::of(header.error()));
        // Each bound keeps the next computation from overflowing on a forged header.
        const std::uint64_t whole = header->sealedByteCount();
        if (header->chunkSize > largestChunk || whole > std::uint64_t(INT64_MAX) - 1 ||
            (m_expectedLength && *m_expectedLength != whole)) {
            return fail(verificationFailed());
        }
        m_header = *header;
        if (m_key) m_cipher.emplace(*m_header, *m_key);
    }
    if (m_length > m_header->sealedByteCount()) return fail(verificationFailed());
    if (m_cipher) appendChunks(bytes);
}

void Check::appendChunks(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty() && m_chunk < m_header->chunkCount()) {
        const std::size_t whole = std::size_t(m_header->chunkLayout(m_chunk).plaintextLength) + SealedArtifactHeader::tagSize;
        std::span<const std::uint8_t> sealed;
        if (m_pending.empty() && bytes.size() >= whole) {
            // A whole chunk in this block: opened where it lies.
            sealed = bytes.first(whole);
            bytes = bytes.subspan(whole);
        } else {
            const std::size_t take = std::min(bytes.size(), whole - m_pending.size());
            m_pending.insert(m_pending.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(take));
            bytes = bytes.subspan(take);
            if (m_pending.size() < whole) return;
            sealed = m_pending;
        }
        if (auto opened = m_cipher->openInto(sealed, std::int64_t(m_chunk), m_plaintext); !opened) {
            return fail(RecordingStoreError::of(opened.error()));
        }
        m_pending.clear();
        ++m_chunk;
    }
}

std::expected<Digest, RecordingStoreError> Check::finish()
{
    if (!m_failure && !m_header) {
        const auto header = SealedArtifactHeader::decode(m_head);
        fail(header ? verificationFailed() : RecordingStoreError::of(header.error()));
    }
    if (!m_failure && m_length != m_header->sealedByteCount()) fail(verificationFailed());
    if (m_failure) return std::unexpected(*m_failure);

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_hash->context.get(), digest.data(), &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(std::size_t(length) * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    // Once finished, the check answers as failed for any further use.
    fail(verificationFailed());
    return Digest {std::move(text), std::int64_t(m_length)};
}

// --- FileCheck -----------------------------------------------------------------------------------

FileCheck::FileCheck(std::filesystem::path file, std::optional<VaultRootKey> key,
                     std::optional<std::uint64_t> expectedLength)
    : m_file(std::move(file)), m_key(std::move(key)), m_expectedLength(expectedLength), m_check(fresh())
{
}

Check FileCheck::fresh() const
{
    Check check(m_key);
    if (m_expectedLength) check.expectLength(*m_expectedLength);
    return check;
}

bool FileCheck::readUpTo(std::uint64_t end, const CancellationToken& cancel)
{
    if (m_readFailure || m_check.failed() || m_check.length() >= end) return !m_readFailure && !m_check.failed();
    FileDescriptor fd(::open(m_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        m_readFailure = RecordingStoreError::fileError("open", errno, m_file);
        return false;
    }
    std::vector<std::uint8_t> block(storefiles::blockSize);
    while (m_check.length() < end && !m_check.failed()) {
        if (cancel.isCancelled()) {
            m_readFailure = cancelled();
            return false;
        }
        const auto want = std::size_t(std::min<std::uint64_t>(block.size(), end - m_check.length()));
        const ssize_t n = preadSome(fd.get(), block.data(), want, m_check.length());
        if (n <= 0) {
            // A file shorter than what was written to it is not the file that was checked.
            m_readFailure = n < 0 ? RecordingStoreError::fileError("read", errno, m_file) : verificationFailed();
            return false;
        }
        m_check.append(std::span(block.data(), std::size_t(n)));
        m_read += std::uint64_t(n);
    }
    return !m_check.failed();
}

bool FileCheck::written(std::span<const std::uint8_t> bytes, std::uint64_t offset)
{
    if (m_readFailure) return false;
    if (offset < m_check.length()) m_check = fresh();
    if (!readUpTo(offset, {})) return false;
    m_check.append(bytes);
    return !m_check.failed();
}

std::expected<Digest, RecordingStoreError> FileCheck::finish(const CancellationToken& cancel)
{
    if (m_readFailure) return std::unexpected(*m_readFailure);
    std::error_code error;
    const auto size = std::filesystem::file_size(m_file, error);
    if (error) return std::unexpected(RecordingStoreError::fileError("stat", error.value(), m_file));
    // Shorter than what was handed on: not the bytes that were checked.
    if (size < m_check.length() && !m_check.failed()) return std::unexpected(verificationFailed());
    if (!readUpTo(size, cancel) && m_readFailure) return std::unexpected(*m_readFailure);
    return m_check.finish();
}

// --- One pass over a file --------------------------------------------------------------------------

std::expected<Digest, RecordingStoreError> inspect(const std::filesystem::path& url,
                                                   const std::optional<VaultRootKey>& key,
                                                   const CancellationToken& cancel)
{
    FileDescriptor fd(::open(url.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::unexpected(RecordingStoreError::of(OffloadError{
            errno == ENOENT ? OffloadError::Kind::localSourceMissing : OffloadError::Kind::localSourceUnreadable}));
    }
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0) {
        return std::unexpected(RecordingStoreError::fileError("seek", errno, url));
    }
    Check check(key);
    check.expectLength(std::uint64_t(end));
    std::vector<std::uint8_t> block(storefiles::blockSize);
    for (std::uint64_t offset = 0; !check.failed();) {
        const ssize_t n = preadSome(fd.get(), block.data(), block.size(), offset);
        if (n < 0) {
            return std::unexpected(RecordingStoreError::fileError("read", errno, url));
        }
        if (n == 0) break;
        if (cancel.isCancelled()) {
            return std::unexpected(cancelled());
        }
        check.append(std::span(block.data(), std::size_t(n)));
        offset += std::uint64_t(n);
    }
    return check.finish();
}

}  // namespace AudioFileIntegrity
