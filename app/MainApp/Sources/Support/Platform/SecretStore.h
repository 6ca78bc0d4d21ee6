#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>

struct SecretStoreError {
    enum Kind {
        unavailable,  // no Secret Service on the session bus
        declined,     // the user dismissed a keyring prompt (unlocking, or creating the first keyring)
        failed,       // the service answered with an error
    };
    Kind kind;
    std::string detail;  // the service's message, for logs; never the secret

    std::string userMessage() const;
    friend bool operator==(const SecretStoreError&, const SecretStoreError&) = default;
};

// Items in the desktop's Secret Service (gnome-keyring, KWallet, KeePassXC…) found by their
// attributes. Calls block on D-Bus: keep them off the GUI thread.
class SecretStore {
public:
    using Attributes = std::map<std::string, std::string>;  // names: "service", "account", "accessGroup"

    struct Secret {
        std::string bytes;
        std::string contentType;  // a hint when storing; gnome-keyring reads everything back as "text/plain"
        friend bool operator==(const Secret&, const Secret&) = default;
    };

    // The secret of the one item whose attributes include `attributes`; none when no item matches.
    // A locked item is unlocked first; a dismissed prompt is `declined`, never "none".
    [[nodiscard]] static std::expected<std::optional<Secret>, SecretStoreError> lookup(const Attributes& attributes);

    // Adds the item, or replaces the secret of the item with exactly these attributes, in the
    // default collection; the service may first prompt to unlock it or, with none yet, to create
    // it. A dismissed prompt is `declined`.
    [[nodiscard]] static std::expected<void, SecretStoreError> store(const Attributes& attributes,
                                                                     const std::string& label, const Secret& secret);

    // Deletes every matching item; true when one was deleted.
    [[nodiscard]] static std::expected<bool, SecretStoreError> remove(const Attributes& attributes);
};
