#pragma once

#include "Support/FileSystem.h"
#include "Vault/TransferEnvelope.h"
#include "Vault/VaultKeyProvider.h"

#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

struct MeetingTransferError {
    enum class Kind {
        noKeyToTransfer,    // the vault holds no root key
        codeAlreadyExists,  // an envelope is already saved; it is never replaced
        writeFailed,        // the envelope could not be written (`write` says how)
    };
    Kind kind;
    std::optional<FileSystemError> write{};

    std::string userMessage() const;
    friend bool operator==(const MeetingTransferError&, const MeetingTransferError&) = default;
};

std::ostream& operator<<(std::ostream& os, const MeetingTransferError& error);

class MeetingTransferService {
public:
    virtual ~MeetingTransferService() = default;
    // A root key is held, so a transfer code can be made (a saved code does not change that).
    virtual bool isAvailable() const = 0;
    // Seals the current root key under `code` and stores the envelope.
    virtual std::expected<void, MeetingTransferError> save(const TransferCode& code) const = 0;
};

// Creates "transfer-envelope.json" for the running vault's key. The code is stored nowhere.
class MeetingTransfer final : public MeetingTransferService {
public:
    MeetingTransfer(std::shared_ptr<const VaultKeyProvider> keyProvider, TransferEnvelopeStore envelopes);

    bool isAvailable() const override;
    std::expected<void, MeetingTransferError> save(const TransferCode& code) const override;

private:
    std::shared_ptr<const VaultKeyProvider> m_keyProvider;
    TransferEnvelopeStore m_envelopes;
};

// The transfer code sheet's Done: none when saved, else the sentence to show.
namespace TransferCodeConfirmation {

inline constexpr std::string_view alreadySaved = "A transfer code was already saved on this computer.";
inline constexpr std::string_view couldNotSave = "Couldn't save the transfer code. Try again.";

std::optional<std::string> confirm(const TransferCode& code, const MeetingTransferService& transfer);

}  // namespace TransferCodeConfirmation
