#include "Vault/LockedMeetingsEntry.h"

namespace LockedMeetingsEntry {

std::optional<std::string> problemFor(const VaultUnlockOutcome& outcome)
{
    switch (outcome.kind) {
    case VaultUnlockOutcome::Kind::unlocked:
        return std::nullopt;
    case VaultUnlockOutcome::Kind::noEnvelope:
        return "This copy is missing the small file a transfer code opens. On the other computer, get a transfer code, "
               "then copy transfer-envelope.json from its data folder into this one. The meetings themselves are "
               "already here.";
    case VaultUnlockOutcome::Kind::wrongCode:
        return "That code did not unlock these meetings. Check it and try again.";
    case VaultUnlockOutcome::Kind::envelopeDamaged:
        return "The file that holds the key is damaged, so no code can open it.";
    case VaultUnlockOutcome::Kind::keyForOtherVault:
        return "That code opened a key for other meetings, not these. Copy transfer-envelope.json from the same data "
               "folder as these meetings, then try again.";
    case VaultUnlockOutcome::Kind::couldNotStoreKey:
        return "Tallyhollow could not save the key on this computer.";  // the reason stays out of sight
    }
    return std::nullopt;
}

Attempt attempt(std::string_view typed, const Unlock& unlock)
{
    const auto code = TransferCode::parse(typed);
    if (!code) {
        return {};
    }
    const VaultUnlockOutcome outcome = unlock(*code);
    return {problemFor(outcome), outcome.kind == VaultUnlockOutcome::Kind::unlocked};
}

}  // namespace LockedMeetingsEntry
