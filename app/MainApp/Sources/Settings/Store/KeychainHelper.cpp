#include "Settings/Store/KeychainHelper.h"

#include "Support/Logging.h"

TALLYHOLLOW_LOG(keychainLog, "KeychainHelper")

namespace {

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned codePoint = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2;
            codePoint = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            codePoint = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            codePoint = byte & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto continuation = static_cast<unsigned char>(text[i + k]);
            if ((continuation & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (continuation & 0x3F);
        }
        const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

KeychainError fromStoreError(const SecretStoreError& error)
{
    switch (error.kind) {
    case SecretStoreError::unavailable:
        return {KeychainError::Kind::unavailable, error.detail, KeychainError::Operation::save};
    case SecretStoreError::declined:
        return {KeychainError::Kind::declined, error.detail, KeychainError::Operation::save};
    case SecretStoreError::failed:
        return {KeychainError::Kind::failed, error.detail, KeychainError::Operation::save};
    }
    return {KeychainError::Kind::failed, error.detail, KeychainError::Operation::save};
}

}  // namespace

std::string_view toString(KeychainError::Kind kind)
{
    switch (kind) {
    case KeychainError::Kind::invalidText:
        return "invalidText";
    case KeychainError::Kind::unavailable:
        return "unavailable";
    case KeychainError::Kind::declined:
        return "declined";
    case KeychainError::Kind::failed:
        return "failed";
    }
    return "unknown";
}

std::string KeychainError::userMessage() const
{
    const bool saving = operation == Operation::save;
    const std::string done = saving ? "saved" : "removed";
    switch (kind) {
    case Kind::invalidText:
        return "The key couldn't be " + done + " because it isn't valid text.";
    case Kind::unavailable:
        return "The key couldn't be " + done
            + " because no keyring is available. Start your desktop's keyring (Secret Service) and try again.";
    case Kind::declined:
        return "The key wasn't " + done + " because the keyring stayed locked. Unlock it and try again.";
    case Kind::failed:
        return std::string(saving ? "The keyring couldn't save the key." : "The keyring couldn't remove the key.")
            + " Try again, or check your desktop's keyring.";
    }
    return {};
}

SecretStore::Attributes KeychainHelper::baseQuery(std::string_view key, std::string_view service)
{
    return {{"service", std::string(service)}, {"account", std::string(key)}};
}

std::optional<std::string> KeychainHelper::read(std::string_view key, std::string_view service)
{
    auto found = SecretStore::lookup(baseQuery(key, service));
    if (!found || !found->has_value()) {
        return std::nullopt;
    }
    std::string bytes = std::move((*found)->bytes);
    if (!isValidUtf8(bytes)) {
        return std::nullopt;
    }
    return bytes;
}

std::expected<void, KeychainError> KeychainHelper::save(std::string_view key, std::string_view value,
                                                        std::string_view service)
{
    if (!isValidUtf8(value)) {
        return std::unexpected(KeychainError{KeychainError::Kind::invalidText, {}, KeychainError::Operation::save});
    }
    const std::string label = std::string(service) + " " + std::string(key);
    auto stored = SecretStore::store(baseQuery(key, service), label, {std::string(value), "text/plain"});
    if (!stored) {
        const KeychainError error = fromStoreError(stored.error());
        qCWarning(keychainLog).noquote() << logging::Line("keychain_save_failed")
                                                .field("account", key)
                                                .field("error", toString(error.kind))
                                                .field("detail", error.detail)
                                                .text();
        return std::unexpected(error);
    }
    return {};
}

std::expected<bool, KeychainError> KeychainHelper::remove(std::string_view key, std::string_view service)
{
    auto removed = SecretStore::remove(baseQuery(key, service));
    if (!removed) {
        KeychainError error = fromStoreError(removed.error());
        error.operation = KeychainError::Operation::remove;
        qCWarning(keychainLog).noquote() << logging::Line("keychain_delete_failed")
                                                .field("account", key)
                                                .field("error", toString(error.kind))
                                                .text();
        return std::unexpected(error);
    }
    return *removed;
}

std::expected<void, KeychainError> KeychainHelper::saveOrRemove(std::string_view key, std::string_view value,
                                                                std::string_view service)
{
    if (!value.empty()) {
        return save(key, value, service);
    }
    auto removed = remove(key, service);
    if (!removed) {
        return std::unexpected(removed.error());
    }
    return {};
}
