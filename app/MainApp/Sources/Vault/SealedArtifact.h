#pragma once

#include "Vault/VaultKeys.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The failures of the sealed-file format; userMessage() is the text shown to people.
struct SealedArtifactError {
    enum class Kind {
        unsupportedVersion,
        truncated,
        authenticationFailed,
        chunkOutOfRange,
        notSealed,
        malformed,
        keyUnavailable,
    };
    Kind kind;
    std::uint8_t version = 0;         // unsupportedVersion
    std::uint64_t expectedBytes = 0;  // truncated
    std::uint64_t actualBytes = 0;    // truncated
    std::int64_t chunk = 0;           // authenticationFailed, chunkOutOfRange

    static SealedArtifactError unsupported(std::uint8_t version) { return {Kind::unsupportedVersion, version}; }
    static SealedArtifactError truncatedFile(std::uint64_t expected, std::uint64_t actual)
    {
        return {Kind::truncated, 0, expected, actual};
    }
    static SealedArtifactError authenticationFailedAt(std::int64_t chunk)
    {
        return {Kind::authenticationFailed, 0, 0, 0, chunk};
    }
    static SealedArtifactError outOfRange(std::int64_t chunk) { return {Kind::chunkOutOfRange, 0, 0, 0, chunk}; }

    std::string userMessage() const;
    friend bool operator==(const SealedArtifactError&, const SealedArtifactError&) = default;
};

std::string_view toString(SealedArtifactError::Kind kind);
std::ostream& operator<<(std::ostream& os, const SealedArtifactError& error);

struct SealedChunkLayout {
    std::uint64_t fileOffset = 0;
    std::uint32_t plaintextLength = 0;
    bool isLast = false;
    friend bool operator==(const SealedChunkLayout&, const SealedChunkLayout&) = default;
};

// The 44-byte header of a sealed file (big-endian):
//   0 magic "TLHWSEAL" | 8 version 1 | 9 key id (16) | 25 nonce base (7) | 32 chunk size (u32) | 36 plaintext size (u64)
// followed by chunks 0…N−1, each ciphertext ‖ 16-byte tag, nothing after the last.
struct SealedArtifactHeader {
    static constexpr std::size_t encodedSize = 44;
    static constexpr std::size_t tagSize = 16;
    static constexpr std::uint8_t formatVersion = 1;
    static constexpr std::array<std::uint8_t, 8> magic = {'T', 'L', 'H', 'W', 'S', 'E', 'A', 'L'};
    // What the recording writers use; the format accepts any non-zero size.
    static constexpr std::uint32_t recordingChunkSize = 65536;

    std::array<std::uint8_t, 16> keyID{};
    std::array<std::uint8_t, 7> nonceBase{};
    std::uint32_t chunkSize = 0;
    std::uint64_t plaintextSize = 0;

    // Random key id and nonce base; `chunkSize` must not be 0.
    static SealedArtifactHeader fresh(std::uint64_t plaintextSize, std::uint32_t chunkSize);

    std::array<std::uint8_t, encodedSize> encoded() const;
    // notSealed, then malformed (short, or chunk size 0), then unsupportedVersion; bytes
    // after the 44th are ignored.
    static std::expected<SealedArtifactHeader, SealedArtifactError> decode(std::span<const std::uint8_t> bytes);

    // True when `bytes` begins with the magic (readers treat other files as plain).
    static bool hasMagic(std::span<const std::uint8_t> bytes);

    // 32 lower-case hex digits: the form the meetings database stores.
    std::string keyIDHex() const;

    // 1 for an empty plaintext, else ceil(plaintextSize / chunkSize).
    std::uint64_t chunkCount() const;
    // 44 + P + 16 × N. A forged header whose size overflows gives UINT64_MAX, which no file
    // can match, so readers report it as truncated instead of wrapping around.
    std::uint64_t sealedByteCount() const;
    // `index` must be below chunkCount().
    SealedChunkLayout chunkLayout(std::uint64_t index) const;

    // The keyed form carried in ingest records: "keyID" and "nonceBase" as base64 text,
    // "chunkSize" and "plaintextSize" as numbers. fromJson refuses what decode refuses (chunk size 0).
    nlohmann::json toJson() const;
    static std::optional<SealedArtifactHeader> fromJson(const nlohmann::json& value);

    friend bool operator==(const SealedArtifactHeader&, const SealedArtifactHeader&) = default;
};

// The cipher of one sealed file: the per-file key derived from the root key and the header's
// key id, with the encoded header as associated data of every chunk. Immutable; usable from
// several threads at once.
class SealedChunkCipher {
public:
    SealedChunkCipher(const SealedArtifactHeader& header, const VaultRootKey& root);

    const SealedArtifactHeader& header() const noexcept { return m_header; }
    std::span<const std::uint8_t, SealedArtifactHeader::encodedSize> authenticatedData() const noexcept
    {
        return m_authenticatedData;
    }

    // Ciphertext ‖ tag; chunkOutOfRange for an index outside 0…N−1.
    std::expected<std::vector<std::uint8_t>, SealedArtifactError> seal(std::span<const std::uint8_t> plaintext,
                                                                       std::int64_t chunkIndex) const;
    // authenticationFailed for fewer than 16 bytes, a negative index, or data that does not
    // authenticate under this index (an index past the end cannot authenticate).
    std::expected<std::vector<std::uint8_t>, SealedArtifactError> open(std::span<const std::uint8_t> sealedChunk,
                                                                       std::int64_t chunkIndex) const;

    // The same into a caller's buffer, resized to fit, so a stream reuses one allocation.
    std::expected<void, SealedArtifactError> sealInto(std::span<const std::uint8_t> plaintext, std::int64_t chunkIndex,
                                                      std::vector<std::uint8_t>& out) const;
    std::expected<void, SealedArtifactError> openInto(std::span<const std::uint8_t> sealedChunk,
                                                      std::int64_t chunkIndex, std::vector<std::uint8_t>& out) const;

private:
    std::array<std::uint8_t, 12> nonce(std::uint64_t chunkIndex) const;

    SealedArtifactHeader m_header;
    SymmetricKey m_key;
    std::array<std::uint8_t, SealedArtifactHeader::encodedSize> m_authenticatedData;
};
