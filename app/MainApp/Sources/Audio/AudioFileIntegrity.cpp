#include "Audio/AudioFileIntegrity.h"

#include "Audio/StoreFiles.h"
#include "Support/FileDescriptor.h"
#include "Vault/SealedArtifact.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

namespace AudioFileIntegrity {

namespace {

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

ssize_t readSome(int fd, std::uint8_t* out, std::size_t length)
{
    for (;;) {
        const ssize_t n = ::read(fd, out, length);
        if (n >= 0 || errno != EINTR) return n;
    }
}

ssize_t preadFully(int fd, std::uint8_t* out, std::size_t length, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out + done, length - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += std::size_t(n);
    }
    return ssize_t(done);
}

std::unexpected<RecordingStoreError> verificationFailed()
{
    return std::unexpected(RecordingStoreError::of(OffloadError{OffloadError::Kind::verificationFailed}));
}

std::unexpected<RecordingStoreError> cancelled()
{
    return std::unexpected(RecordingStoreError::simple(RecordingStoreError::Kind::cancelled));
}

}  // namespace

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
    if (end < 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0) {
        return std::unexpected(RecordingStoreError::fileError("seek", errno, url));
    }
    const auto size = std::uint64_t(end);
    std::array<std::uint8_t, SealedArtifactHeader::encodedSize> head{};
    const ssize_t headBytes = readSome(fd.get(), head.data(), head.size());
    if (headBytes < 0) {
        return std::unexpected(RecordingStoreError::fileError("read", errno, url));
    }
    const auto header = SealedArtifactHeader::decode(std::span(head.data(), std::size_t(headBytes)));
    if (!header) {
        return std::unexpected(RecordingStoreError::of(header.error()));
    }
    // Each bound keeps the next computation from overflowing on a forged header.
    const std::uint64_t chunkCount = header->chunkCount();
    if (size > std::uint64_t(INT64_MAX) - 1 || size < header->plaintextSize || header->chunkSize > 16'777'216 ||
        chunkCount > size / 16 || size != header->sealedByteCount()) {
        return verificationFailed();
    }

    std::unique_ptr<EVP_MD_CTX, DigestFree> sha(EVP_MD_CTX_new());
    if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(sha.get(), head.data(), std::size_t(headBytes)) != 1) {
        return verificationFailed();
    }
    std::vector<std::uint8_t> block(storefiles::blockSize);
    for (;;) {
        const ssize_t n = readSome(fd.get(), block.data(), block.size());
        if (n < 0) {
            return std::unexpected(RecordingStoreError::fileError("read", errno, url));
        }
        if (n == 0) break;
        if (cancel.isCancelled()) {
            return cancelled();
        }
        EVP_DigestUpdate(sha.get(), block.data(), std::size_t(n));
    }

    if (key) {
        const SealedChunkCipher cipher(*header, *key);
        std::vector<std::uint8_t> sealed;
        std::vector<std::uint8_t> plaintext;
        for (std::uint64_t i = 0; i < chunkCount; ++i) {
            if (cancel.isCancelled()) {
                return cancelled();
            }
            const SealedChunkLayout layout = header->chunkLayout(i);
            sealed.resize(std::size_t(layout.plaintextLength) + SealedArtifactHeader::tagSize);
            const ssize_t n = preadFully(fd.get(), sealed.data(), sealed.size(), layout.fileOffset);
            if (n < 0) {
                return std::unexpected(RecordingStoreError::fileError("read", errno, url));
            }
            sealed.resize(std::size_t(n));
            if (auto opened = cipher.openInto(sealed, std::int64_t(i), plaintext); !opened) {
                return std::unexpected(RecordingStoreError::of(opened.error()));
            }
        }
    }

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(sha.get(), digest.data(), &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(std::size_t(length) * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return Digest{std::move(text), std::int64_t(size)};
}

}  // namespace AudioFileIntegrity
