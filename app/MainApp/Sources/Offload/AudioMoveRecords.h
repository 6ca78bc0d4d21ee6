#pragma once

#include "Meetings/Database/MeetingsDatabaseError.h"
#include "Meetings/Database/MeetingRows.h"
#include "Offload/OffloadError.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

class MeetingsDatabase;

// Why recording a transfer's end failed: the file's row is gone (`offload`, missingFile), a
// file could not be put in place, or the database failed.
struct AudioMoveRecordError {
    enum class Kind { offload, fileSystem, database };
    Kind kind = Kind::offload;
    OffloadError offload {OffloadError::Kind::missingFile};
    std::error_code fileSystem {};
    std::optional<MeetingsDatabaseError> database {};

    std::string userMessage() const;
    friend bool operator==(const AudioMoveRecordError&, const AudioMoveRecordError&) = default;
};

// The two composite writes that end a transfer, over the meetings database's audio rows.
namespace AudioMoveRecords {

// Renames the verified `fetched` file over `recording` and records the cache entry expiring at
// `until`, in one write. A rename that would cross file systems (a copy, not atomic, and slow
// while the database's writer waits) is refused with EXDEV before the write begins.
std::expected<void, AudioMoveRecordError> installAudioCache(MeetingsDatabase& db, const ArtifactRow& artifact,
                                                            jsonenc::Timestamp until,
                                                            const std::filesystem::path& fetched,
                                                            const std::filesystem::path& recording);

// The file is now at `destinationID` under `remoteKey`: copy row, file row and a due cache entry.
std::expected<void, AudioMoveRecordError> finishAudioMove(MeetingsDatabase& db, const ArtifactRow& artifact,
                                                          std::string_view destinationID, std::string_view remoteKey,
                                                          jsonenc::Timestamp at);

}  // namespace AudioMoveRecords
