#pragma once

#include "Vault/SealedArtifact.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Failures of sealing a file or reading a sealed one: the format's own errors, or the
// file system call that failed.
struct SealedFileError {
    enum class Kind {
        format,         // `format` says which
        openSource,
        readSource,
        createStaging,  // the staging file could not be created
        writeStaging,
        syncStaging,
        install,        // removing the old destination or moving the staging file into place
        setMode,
        openSealed,
        readSealed,
    };
    Kind kind;
    std::optional<SealedArtifactError> format{};
    int systemError = 0;
    std::filesystem::path path{};

    static SealedFileError of(SealedArtifactError error) { return {Kind::format, error, 0, {}}; }

    std::string userMessage() const;
    friend bool operator==(const SealedFileError&, const SealedFileError&) = default;
};

std::ostream& operator<<(std::ostream& os, const SealedFileError& error);

// Seals a whole plaintext file into a new sealed file, one chunk in memory at a time.
namespace SealedRecordingWriter {

// Stages through `destination` + ".partial" (owner-only), syncs it, replaces the destination
// and makes it owner-only. On failure the staging file is removed and the destination is
// left as it was (except when only the final permission change fails). A source that shrinks
// while it is read fails with truncated(expected: plaintext size, actual: bytes read).
std::expected<SealedArtifactHeader, SealedFileError> seal(const std::filesystem::path& source,
                                                          const std::filesystem::path& destination,
                                                          const VaultRootKey& root,
                                                          std::uint32_t chunkSize = SealedArtifactHeader::recordingChunkSize);

// The same from bytes in memory, for meeting text that must never lie on disk in clear.
std::expected<SealedArtifactHeader, SealedFileError> sealBytes(std::span<const std::uint8_t> plaintext,
                                                               const std::filesystem::path& destination,
                                                               const VaultRootKey& root,
                                                               std::uint32_t chunkSize = SealedArtifactHeader::recordingChunkSize);

}  // namespace SealedRecordingWriter

// Random access to the plaintext of one sealed file. Opening checks what every reader must:
// the magic (else format notSealed, for the caller to read the file as plain), the header,
// a key (else keyUnavailable) and the exact sealed size (else truncated). Each chunk is
// authenticated before any of its bytes are returned. One reader per thread.
class SealedArtifactReader {
public:
    static std::expected<SealedArtifactReader, SealedFileError> open(const std::filesystem::path& path,
                                                                     const std::optional<VaultRootKey>& root);

    SealedArtifactReader(SealedArtifactReader&& other) noexcept;
    SealedArtifactReader& operator=(SealedArtifactReader&&) = delete;
    SealedArtifactReader(const SealedArtifactReader&) = delete;
    ~SealedArtifactReader();

    const SealedArtifactHeader& header() const noexcept { return m_cipher.header(); }
    std::uint64_t plaintextSize() const noexcept { return header().plaintextSize; }

    // The plaintext of chunk `index`; chunkOutOfRange past the last one.
    std::expected<std::vector<std::uint8_t>, SealedFileError> readChunk(std::uint64_t index);

    // Up to `length` plaintext bytes from `offset`, crossing chunk borders as needed; fewer
    // at the end of the file, none from the end on.
    std::expected<std::vector<std::uint8_t>, SealedFileError> read(std::uint64_t offset, std::size_t length);
    // The same into the caller's storage, so a reader of a whole recording allocates nothing per
    // read; returns how many bytes were written (on failure, some may have been).
    std::expected<std::size_t, SealedFileError> readInto(std::uint64_t offset, std::span<std::uint8_t> out);

    // Decrypts and authenticates every chunk in order, handing no plaintext out: the first
    // failure, as reading that chunk would give it.
    std::expected<void, SealedFileError> authenticateAll();

private:
    SealedArtifactReader(int fd, std::filesystem::path path, SealedChunkCipher cipher);
    std::expected<void, SealedFileError> loadChunk(std::uint64_t index);  // into the cache

    int m_fd = -1;
    std::filesystem::path m_path;
    SealedChunkCipher m_cipher;
    std::optional<std::uint64_t> m_cachedIndex;  // one chunk: sequential reads cost one open per chunk
    std::vector<std::uint8_t> m_cachedPlaintext;
    std::vector<std::uint8_t> m_sealedBuffer;
};
