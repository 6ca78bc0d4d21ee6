#include "Vault/LockedMeetingsPresentation.h"

#include "Vault/TransferCode.h"

LockedMeetingsPresentation LockedMeetingsPresentation::make(MeetingsVaultFailure failure, std::string_view typed,
                                                            std::optional<std::string> problem, bool canSetAside,
                                                            bool busy)
{
    LockedMeetingsPresentation shown;
    switch (failure) {
    case MeetingsVaultFailure::keyMissingButVaultExists:
        shown.title = "Your meetings are locked";
        shown.explanation = "These meetings were copied from another computer. They are encrypted, and the key stayed "
                            "behind. Enter the transfer code from that computer to unlock them.";
        shown.showsCodeEntry = true;
        break;
    case MeetingsVaultFailure::vaultUnreadable:
        shown.title = "Your meetings could not be opened";
        shown.explanation = "The encrypted file is here, but this computer's key does not open it. It may be the wrong "
                            "key, or the file may be damaged. The transfer code from the computer these meetings came "
                            "from is the way to try again.";
        shown.showsCodeEntry = true;
        break;
    case MeetingsVaultFailure::migrationFailed:
        shown.title = "Your meetings could not be encrypted";
        shown.explanation = "Nothing was lost: the original is still on this computer, exactly as it was. Restart "
                            "Tallyhollow to retry.";
        shown.showsRestart = true;
        break;
    case MeetingsVaultFailure::authenticationDeclined:
        shown.title = "Your meetings need your confirmation";
        shown.explanation = "Opening them asks this computer to confirm it is you, and that check did not finish. "
                            "Nothing was opened and nothing changed. Restart Tallyhollow to be asked again.";
        shown.showsRestart = true;
        shown.showsQuit = true;
        break;
    case MeetingsVaultFailure::archiveFromNewerVersion:
        shown.title = "Your meetings need a newer Tallyhollow";
        shown.explanation = "This archive was written by a newer Tallyhollow. Update the app to open it. Nothing on "
                            "this computer was changed or lost.";
        shown.showsRestart = true;
        shown.showsQuit = true;
        break;
    }
    shown.showsSetAside = shown.showsCodeEntry && canSetAside;
    shown.canUnlock = shown.showsCodeEntry && !busy && TransferCode::parse(typed).has_value();
    shown.problem = std::move(problem);
    return shown;
}
