#pragma once

#include "Support/Platform/SecretStore.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

struct KeychainError {
    enum class Kind {
        invalidText,  // the value is not UTF-8 text
        unavailable,  // no keyring (Secret Service) on the session bus
        declined,     // the keyring stayed locked: its unlock prompt was dismissed
        failed,       // the keyring answered with an error
    };
    enum class Operation { save, remove };

    Kind kind;
    std::string detail;  // the keyring's words, for logs; never the secret
    Operation operation = Operation::save;

    std::string userMessage() const;
    friend bool operator==(const KeychainError&, const KeychainError&) = default;
};

std::string_view toString(KeychainError::Kind kind);

// Short secrets (API keys, storage credentials) as items in the desktop keyring, one item
// per {service, account}, the value stored as UTF-8 text. No state; every call goes to the
// keyring and blocks on D-Bus, so views call it off the GUI thread.
class KeychainHelper {
public:
    // The identity of one item: exactly the attributes "service" and "account".
    static SecretStore::Attributes baseQuery(std::string_view key, std::string_view service);

    // The item's text; none when there is no item, it can't be read, or it isn't UTF-8.
    // Never logs.
    static std::optional<std::string> read(std::string_view key, std::string_view service);

    // Adds the item, or replaces the value of the one that exists. A failure is logged (with
    // the account name, never the value) and returned, so the person who typed the value can
    // be told.
    [[nodiscard]] static std::expected<void, KeychainError> save(std::string_view key, std::string_view value,
                                                                 std::string_view service);

    // Deletes the item; a missing item is not an error (false). A keyring that can't be
    // reached is, so a key the user cleared isn't silently left behind.
    [[nodiscard]] static std::expected<bool, KeychainError> remove(std::string_view key, std::string_view service);

    // What a key field does with what was typed: a non-empty value is saved exactly as given
    // (spaces kept), the empty text deletes the item.
    [[nodiscard]] static std::expected<void, KeychainError> saveOrRemove(std::string_view key, std::string_view value,
                                                                         std::string_view service);
};
