#pragma once

#include "Vault/MeetingsVaultFailure.h"

#include <optional>
#include <string>
#include <string_view>

// What the locked-meetings screen shows for a failure, the typed text and the last problem.
struct LockedMeetingsPresentation {
    std::string title;
    std::string explanation;
    bool showsCodeEntry = false;  // keyMissingButVaultExists, vaultUnreadable
    bool showsSetAside = false;   // code cases, when a set-aside action exists
    bool showsRestart = false;    // the other cases
    bool showsQuit = false;       // authenticationDeclined, archiveFromNewerVersion
    bool canUnlock = false;       // the typed text parses as a transfer code, and nothing runs
    std::optional<std::string> problem;

    static LockedMeetingsPresentation make(MeetingsVaultFailure failure, std::string_view typed,
                                           std::optional<std::string> problem, bool canSetAside, bool busy);
    friend bool operator==(const LockedMeetingsPresentation&, const LockedMeetingsPresentation&) = default;
};
