#pragma once

#include "Naming/Voices/SpeakerAuthorityRecord.h"
#include "Naming/Voices/VoiceRecords.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Why a person lost its last saved voice; stored as its text.
enum class PersonDeletionReason { forgotten, expired, merged, meetingDeleted, workspaceDeleted, meetingMoved };

inline constexpr std::array allPersonDeletionReasons {
    PersonDeletionReason::forgotten,      PersonDeletionReason::expired,          PersonDeletionReason::merged,
    PersonDeletionReason::meetingDeleted, PersonDeletionReason::workspaceDeleted, PersonDeletionReason::meetingMoved,
};

std::string_view toString(PersonDeletionReason reason);
std::optional<PersonDeletionReason> personDeletionReasonFromString(std::string_view text);

// What every write of a workspace's saved voices carries.
struct SpeakerProfileWriteContext {
    std::map<std::string, SpeakerAuthorityRecord> authorities {};  // by voice name; new voices need one
    std::optional<PersonDeletionReason> tombstoneReason {};         // none stores "forgotten"
    std::map<std::string, std::string> mergedInto {};               // absorbed person id → survivor's
    VoiceTimestamp now {};
    std::optional<std::string> appVersion {};

    // The context of a removal: no attestations, no merges.
    static SpeakerProfileWriteContext removal(PersonDeletionReason reason, VoiceTimestamp now)
    {
        return SpeakerProfileWriteContext {{}, reason, {}, now, std::nullopt};
    }

    friend bool operator==(const SpeakerProfileWriteContext&, const SpeakerProfileWriteContext&) = default;
};
