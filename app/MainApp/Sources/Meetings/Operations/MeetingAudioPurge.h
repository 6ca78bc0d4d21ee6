#pragma once

#include "Meetings/Database/MeetingPurgeOutcome.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

class MeetingsDatabase;

// Deletes a meeting's local recordings and working audio while the meeting stays; audio moved
// to a storage destination, transcripts, summaries and sidecars are kept.
namespace MeetingAudioPurge {

struct Outcome {
    std::int64_t removed = 0;  // audio file rows deleted
    std::int64_t failed = 0;  // files that stayed plus rows that could not be deleted
    bool registryUnreadable = false;  // nothing was done
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// A file that stays keeps its row, so the next purge of the meeting finds it again.
Outcome purgeAudio(std::string_view meetingID, MeetingsDatabase& db, const std::filesystem::path& outputDir,
                   jsonenc::Timestamp now, const MeetingFileRemover& remove);

}  // namespace MeetingAudioPurge
