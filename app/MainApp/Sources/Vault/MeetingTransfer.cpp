#include "Vault/MeetingTransfer.h"

#include <ostream>

std::string MeetingTransferError::userMessage() const
{
    switch (kind) {
    case Kind::noKeyToTransfer:
        return "This computer holds no key for its meetings, so there is nothing to transfer.";
    case Kind::codeAlreadyExists:
        return std::string(TransferCodeConfirmation::alreadySaved);
    case Kind::writeFailed:
        return write ? write->userMessage() : std::string(TransferCodeConfirmation::couldNotSave);
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const MeetingTransferError& error)
{
    return os << error.userMessage();
}

MeetingTransfer::MeetingTransfer(std::shared_ptr<const VaultKeyProvider> keyProvider, TransferEnvelopeStore envelopes)
    : m_keyProvider(std::move(keyProvider))
    , m_envelopes(std::move(envelopes))
{
}

bool MeetingTransfer::isAvailable() const
{
    return m_keyProvider && m_keyProvider->currentKey().has_value();
}

std::expected<void, MeetingTransferError> MeetingTransfer::save(const TransferCode& code) const
{
    const std::optional<VaultRootKey> key = m_keyProvider ? m_keyProvider->currentKey() : std::nullopt;
    if (!key) {
        return std::unexpected(MeetingTransferError{MeetingTransferError::Kind::noKeyToTransfer, std::nullopt});
    }
    // A saved code is never replaced: the code saved first keeps working for later moves.
    std::error_code error;
    if (std::filesystem::exists(m_envelopes.url(), error) || error) {
        return std::unexpected(MeetingTransferError{MeetingTransferError::Kind::codeAlreadyExists, std::nullopt});
    }
    if (auto saved = m_envelopes.save(TransferEnvelope::seal(*key, code)); !saved) {
        return std::unexpected(MeetingTransferError{MeetingTransferError::Kind::writeFailed, saved.error()});
    }
    return {};
}

namespace TransferCodeConfirmation {

std::optional<std::string> confirm(const TransferCode& code, const MeetingTransferService& transfer)
{
    const auto saved = transfer.save(code);
    if (saved) {
        return std::nullopt;
    }
    if (saved.error().kind == MeetingTransferError::Kind::codeAlreadyExists) {
        return std::string(alreadySaved);
    }
    return std::string(couldNotSave);
}

}  // namespace TransferCodeConfirmation
