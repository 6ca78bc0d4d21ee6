#pragma once

#include "Support/FileSystem.h"
#include "Vault/TransferCode.h"
#include "Vault/VaultKeys.h"

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

struct TransferEnvelopeFailure {
    enum class Kind {
        malformed,  // the document cannot be read as an envelope
        wrongCode,  // a sound envelope that this code does not open
    };
    Kind kind;
    friend bool operator==(const TransferEnvelopeFailure&, const TransferEnvelopeFailure&) = default;
};

std::ostream& operator<<(std::ostream& os, const TransferEnvelopeFailure& failure);

// "transfer-envelope.json": {"schema":1,"salt":<base64url of 16 bytes>,"box":<base64url of
// nonce(12) ‖ ciphertext(32) ‖ tag(16)>}, the root key sealed with AES-256-GCM under the wrap
// key derived from a transfer code and the salt.
namespace TransferEnvelope {

inline constexpr int schema = 1;
// Followed by the schema number in decimal: "quillmoor.larkspurs.caravelle.v1".
inline constexpr std::string_view associatedDataPrefix = "quillmoor.larkspurs.caravelle.v";

// A fresh salt and nonce every time, so two envelopes of one key and code share nothing.
std::string seal(const VaultRootKey& key, const TransferCode& code);
std::expected<VaultRootKey, TransferEnvelopeFailure> open(std::string_view document, const TransferCode& code);

}  // namespace TransferEnvelope

// The envelope file in the data folder. Callers read it, or test that it exists, at `url()`.
class TransferEnvelopeStore {
public:
    static constexpr std::string_view fileName = "transfer-envelope.json";

    explicit TransferEnvelopeStore(std::filesystem::path url) : m_url(std::move(url)) {}

    const std::filesystem::path& url() const noexcept { return m_url; }

    // Atomic write, then owner-only; a failure of the permission step is only logged.
    std::expected<void, FileSystemError> save(std::string_view document) const;

    friend bool operator==(const TransferEnvelopeStore&, const TransferEnvelopeStore&) = default;

private:
    std::filesystem::path m_url;
};
