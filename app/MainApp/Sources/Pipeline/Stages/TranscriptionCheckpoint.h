#pragma once

#include "ASR/TranscriptSegments.h"

#include <QUuid>

#include <filesystem>
#include <optional>
#include <set>
#include <vector>

class VaultRootKey;

// The recogniser's segments of a job, kept sealed in their own folder once transcription has
// finished, so a pass interrupted later (a quit while speakers are labelled or the summary is
// written) goes on from there instead of transcribing the recording again. Without a vault key
// nothing is kept: meeting text never lies on disk in clear. Blocking; call on a worker.
namespace TranscriptionCheckpoint {

std::filesystem::path path(const std::filesystem::path& root, const QUuid& jobID);
// Best effort: false when it could not be written (the pass goes on without it).
bool save(const std::filesystem::path& root, const QUuid& jobID, const std::vector<TimestampedSegment>& segments,
          const std::optional<VaultRootKey>& key);
// None when there is none, or it cannot be opened or read (it is then removed).
std::optional<std::vector<TimestampedSegment>> load(const std::filesystem::path& root, const QUuid& jobID,
                                                    const std::optional<VaultRootKey>& key);
void remove(const std::filesystem::path& root, const QUuid& jobID);
// At launch: removes the checkpoints of jobs that are gone, and what an older version or a
// killed seal left beside them (".plain", ".sealed.partial"). The count removed.
int sweep(const std::filesystem::path& root, const std::set<QUuid>& keeping);

}  // namespace TranscriptionCheckpoint
