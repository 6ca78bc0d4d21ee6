#pragma once

#include "Vault/VaultKeychainItems.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

// A keyring whose answers a test scripts: used only where the desktop's keyring cannot be
// driven from a test (a dismissed unlock prompt, a failing service).
class ScriptedKeychain final : public VaultKeychainItems {
public:
    // The keyring's own state changes through const calls, as the real one does.
    bool reachable = true;
    mutable std::optional<std::vector<std::uint8_t>> item;  // what the keyring holds
    mutable std::deque<VaultKeychainStatus> readFailures;   // answers for the next reads, before the item
    std::optional<VaultKeychainStatus> addFailure;
    mutable std::vector<std::string> calls;  // "read", "add", "replace", "remove"
    mutable std::vector<std::string> reasons;

    bool isReachable() const override { return reachable; }
    ReadResult read(std::string_view reason) const override
    {
        calls.push_back("read");
        reasons.emplace_back(reason);
        if (!readFailures.empty()) {
            const VaultKeychainStatus failure = readFailures.front();
            readFailures.pop_front();
            return {failure, std::nullopt};
        }
        if (!item) {
            return {{VaultKeychainStatus::Code::itemNotFound, {}}, std::nullopt};
        }
        return {{}, item};
    }
    VaultKeychainStatus add(std::span<const std::uint8_t> bytes) const override
    {
        calls.push_back("add");
        if (addFailure) {
            return *addFailure;
        }
        if (item) {
            return {VaultKeychainStatus::Code::duplicateItem, {}};
        }
        item.emplace(bytes.begin(), bytes.end());
        return {};
    }
    VaultKeychainStatus replace(std::span<const std::uint8_t> bytes) const override
    {
        calls.push_back("replace");
        item.emplace(bytes.begin(), bytes.end());
        return {};
    }
    VaultKeychainStatus remove() const override
    {
        calls.push_back("remove");
        const bool had = item.has_value();
        item.reset();
        return had ? VaultKeychainStatus{} : VaultKeychainStatus{VaultKeychainStatus::Code::itemNotFound, {}};
    }
};
