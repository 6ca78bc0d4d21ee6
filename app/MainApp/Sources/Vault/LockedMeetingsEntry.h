#pragma once

#include "Vault/TransferCode.h"
#include "Vault/VaultUnlock.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A typed code turned into an unlock attempt and the message to show; shared by the
// locked-meetings screen and the setup guide's restore step.
namespace LockedMeetingsEntry {

struct Attempt {
    std::optional<std::string> problem;
    bool unlocked = false;
    friend bool operator==(const Attempt&, const Attempt&) = default;
};

using Unlock = std::function<VaultUnlockOutcome(const TransferCode&)>;

// Text that is not a code: no problem, not unlocked, `unlock` not called.
Attempt attempt(std::string_view typed, const Unlock& unlock);

// The sentence shown for an outcome; none for unlocked.
std::optional<std::string> problemFor(const VaultUnlockOutcome& outcome);

}  // namespace LockedMeetingsEntry
