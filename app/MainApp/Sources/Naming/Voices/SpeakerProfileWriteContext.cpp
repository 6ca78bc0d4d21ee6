#include "Naming/Voices/SpeakerProfileWriteContext.h"

std::string_view toString(PersonDeletionReason reason)
{
    switch (reason) {
    case PersonDeletionReason::forgotten:
        return "forgotten";
    case PersonDeletionReason::expired:
        return "expired";
    case PersonDeletionReason::merged:
        return "merged";
    case PersonDeletionReason::meetingDeleted:
        return "meeting-deleted";
    case PersonDeletionReason::workspaceDeleted:
        return "workspace-deleted";
    case PersonDeletionReason::meetingMoved:
        return "meeting-moved";
    }
    return "forgotten";
}

std::optional<PersonDeletionReason> personDeletionReasonFromString(std::string_view text)
{
    for (const PersonDeletionReason reason : allPersonDeletionReasons) {
        if (toString(reason) == text) {
            return reason;
        }
    }
    return std::nullopt;
}
