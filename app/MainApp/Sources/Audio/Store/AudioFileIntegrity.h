#pragma once

#include "Audio/Store/RecordingStoreError.h"
#include "Support/CancellationToken.h"
#include "Vault/SealedArtifact.h"
#include "Vault/VaultKeys.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The fingerprint of one sealed recording file, and with the vault key the proof that every
// chunk authenticates. Used before a recording moves to a storage destination and after it
// comes back.
namespace AudioFileIntegrity {

struct Digest {
    std::string sha256;  // 64 lower-case hex digits of the whole file
    std::int64_t byteSize = 0;
    friend bool operator==(const Digest&, const Digest&) = default;
};

// The same check fed a file's bytes in order, as they are read or received, so a file is
// read once. After the first failure the rest is ignored and finish() reports it.
class Check {
public:
    explicit Check(std::optional<VaultRootKey> key = std::nullopt);
    ~Check();
    Check(Check&&) noexcept;
    Check& operator=(Check&&) noexcept;

    // The whole file's length when known beforehand: a header that disagrees fails at once.
    void expectLength(std::uint64_t length);
    void append(std::span<const std::uint8_t> bytes);
    std::uint64_t length() const noexcept { return m_length; }
    bool failed() const noexcept { return m_failure.has_value(); }
    // The header once its bytes arrived.
    const std::optional<SealedArtifactHeader>& header() const noexcept { return m_header; }
    // After the last byte. A length other than the header's is verificationFailed.
    std::expected<Digest, RecordingStoreError> finish();

private:
    void fail(RecordingStoreError error);
    void appendChunks(std::span<const std::uint8_t> bytes);

    struct Hash;
    std::unique_ptr<Hash> m_hash;
    std::optional<VaultRootKey> m_key;
    std::optional<std::uint64_t> m_expectedLength;
    std::uint64_t m_length = 0;
    std::vector<std::uint8_t> m_head;
    std::optional<SealedArtifactHeader> m_header;
    std::optional<SealedChunkCipher> m_cipher;
    std::uint64_t m_chunk = 0;
    std::vector<std::uint8_t> m_pending;
    std::vector<std::uint8_t> m_plaintext;
    std::optional<RecordingStoreError> m_failure;
};

// A check of a file while something writes it, handed each block with its offset in the file.
// What it was not handed (bytes written before a resumed transfer began handing blocks on, or
// the whole file from a writer that hands on nothing) it reads from the file once, so every byte
// is checked exactly as it is in the file, whatever the writer did.
class FileCheck {
public:
    // `expectedLength` as in Check::expectLength.
    FileCheck(std::filesystem::path file, std::optional<VaultRootKey> key,
              std::optional<std::uint64_t> expectedLength = std::nullopt);

    // False once the check failed (the writer may stop). A block before the end of what was
    // checked (a transfer begun again) restarts the check from the file's start.
    bool written(std::span<const std::uint8_t> bytes, std::uint64_t offset);
    // After the writer finished: reads what is left of the file, then as Check::finish.
    std::expected<Digest, RecordingStoreError> finish(const CancellationToken& cancel = {});
    const std::optional<SealedArtifactHeader>& header() const noexcept { return m_check.header(); }
    // Bytes read from the file rather than handed on.
    std::uint64_t bytesRead() const noexcept { return m_read; }

private:
    Check fresh() const;
    bool readUpTo(std::uint64_t end, const CancellationToken& cancel);

    std::filesystem::path m_file;
    std::optional<VaultRootKey> m_key;
    std::optional<std::uint64_t> m_expectedLength;
    Check m_check;
    std::uint64_t m_read = 0;
    std::optional<RecordingStoreError> m_readFailure;
};

// One pass: checks the header against the file's length (offload verificationFailed when they
// disagree, before any hashing), hashes every byte, then with a key opens every chunk.
// A missing file is localSourceMissing, any other open failure localSourceUnreadable.
[[nodiscard]] std::expected<Digest, RecordingStoreError> inspect(const std::filesystem::path& url,
                                                                 const std::optional<VaultRootKey>& key,
                                                                 const CancellationToken& cancel = {});

}  // namespace AudioFileIntegrity
