#pragma once

#include "Meetings/Database/MeetingsDatabaseError.h"
#include "Meetings/Database/Workspace.h"
#include "Naming/Voices/VoiceRecords.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

class MeetingsDatabase;

// What forgetting a name in a workspace would change.
struct SpeakerErasurePlan {
    std::string name;
    WorkspaceID workspace;
    std::vector<std::string> meetingSlugs;  // meetings with a turn spoken under the name, ascending
    std::int64_t protocolsMentioning = 0;   // of those, the ones whose summary contains the name
    std::vector<std::string> blockingNamingSessions;  // naming sessions that hold the name, ascending

    friend bool operator==(const SpeakerErasurePlan&, const SpeakerErasurePlan&) = default;
};

// What forgetting changed.
struct SpeakerErasureOutcome {
    std::vector<std::string> rewrittenMeetingSlugs;
    std::int64_t meetingsRewritten = 0;
    std::int64_t turnsRewritten = 0;
    std::int64_t protocolsRewritten = 0;
    std::int64_t recognitionEventsDeleted = 0;
    std::int64_t pendingRepairsDeleted = 0;
    bool profileDeleted = false;

    friend bool operator==(const SpeakerErasureOutcome&, const SpeakerErasureOutcome&) = default;
};

struct SpeakerErasureError {
    enum class Kind {
        namingInProgress,  // refusal: saving a pending naming dialog would bring the voice back
        database,
    };
    Kind kind = Kind::database;
    std::vector<std::string> slugs {};  // namingInProgress
    std::optional<MeetingsDatabaseError> database {};

    static SpeakerErasureError namingInProgress(std::vector<std::string> slugs)
    {
        return SpeakerErasureError {Kind::namingInProgress, std::move(slugs), std::nullopt};
    }
    SpeakerErasureError(Kind kind, std::vector<std::string> slugs, std::optional<MeetingsDatabaseError> database)
        : kind(kind)
        , slugs(std::move(slugs))
        , database(std::move(database))
    {
    }
    SpeakerErasureError(DatabaseError error)  // NOLINT: a failed statement inside the transaction
        : database(MeetingsDatabaseError(std::move(error)))
    {
    }
    SpeakerErasureError(MeetingsDatabaseError error)  // NOLINT
        : database(std::move(error))
    {
    }

    std::string userMessage() const;
    friend bool operator==(const SpeakerErasureError& a, const SpeakerErasureError& b)
    {
        return a.kind == b.kind && a.slugs == b.slugs;
    }
};

namespace people {

// One read.
[[nodiscard]] std::expected<SpeakerErasurePlan, SpeakerErasureError> speakerErasurePlan(MeetingsDatabase& database,
                                                                                       const std::string& name,
                                                                                       const WorkspaceID& workspace);
// One write: relabels the name in the workspace's transcripts, summaries and review records,
// deletes its recognition log rows and queued saved-voice repairs and its saved voice.
// Refused, with nothing changed, while a naming session of the workspace holds the name.
[[nodiscard]] std::expected<SpeakerErasureOutcome, SpeakerErasureError> forgetSpeaker(MeetingsDatabase& database,
                                                                                     const std::string& name,
                                                                                     const WorkspaceID& workspace,
                                                                                     VoiceTimestamp now);

// `text` with every whole-word occurrence of `name` replaced by `label`: an occurrence
// touching a letter, digit or mark on either side is part of a longer word and stays.
struct NameReplacement {
    std::string text;
    std::int64_t replaced = 0;
};
NameReplacement replaceWholeName(const std::string& text, const std::string& name, const std::string& label);

}  // namespace people
