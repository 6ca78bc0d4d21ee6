#pragma once

#include "Audio/RecordingStoreError.h"
#include "Support/CancellationToken.h"
#include "Vault/VaultKeys.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

// The fingerprint of one sealed recording file, and with the vault key the proof that every
// chunk authenticates. Used before a recording moves to a storage destination and after it
// comes back.
namespace AudioFileIntegrity {

struct Digest {
    std::string sha256;  // 64 lower-case hex digits of the whole file
    std::int64_t byteSize = 0;
    friend bool operator==(const Digest&, const Digest&) = default;
};

// One pass: checks the header against the file's length (offload verificationFailed when they
// disagree, before any hashing), hashes every byte, then with a key opens every chunk.
// A missing file is localSourceMissing, any other open failure localSourceUnreadable.
[[nodiscard]] std::expected<Digest, RecordingStoreError> inspect(const std::filesystem::path& url,
                                                                 const std::optional<VaultRootKey>& key,
                                                                 const CancellationToken& cancel = {});

}  // namespace AudioFileIntegrity
