#pragma once

#include "Audio/Store/AudioFileUse.h"
#include "Meetings/Database/MeetingRows.h"
#include "Offload/OffloadError.h"
#include "Offload/ResolvedAudio.h"

#include <QCoro/QCoroTask>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class MeetingsDatabase;

// Why the meeting's recordings could not be reached: a storage error, or the database's sentence.
struct SpeakerRepairPlaybackError {
    std::optional<OffloadError> offload {};
    std::string message;
    std::string userMessage() const { return offload ? offload->userMessage() : message; }
};

// Access to a meeting's recordings for speaker repair: which tracks to use, a use lease on each
// so clean-up leaves them alone, and the way to a moved file. The recordings of this build stay
// on this computer, so a moved file is reported missing and never fetched.
class SpeakerRepairPlayback {
public:
    using Leases = std::vector<std::shared_ptr<AudioFileUse::Lease>>;

    SpeakerRepairPlayback(std::shared_ptr<MeetingsDatabase> database, std::function<std::filesystem::path()> storeDir);
    virtual ~SpeakerRepairPlayback() = default;

    // {app, mic} when the meeting has both tracks, else {mix}. Blocking: call on a worker.
    virtual std::expected<std::set<ArtifactKind>, SpeakerRepairPlaybackError> sourceKinds(const std::string& slug) const;
    // One live lease per file of those kinds. Blocking.
    virtual std::expected<Leases, SpeakerRepairPlaybackError> acquireAudio(const std::string& slug,
                                                                           const std::set<ArtifactKind>& kinds) const;
    virtual ResolvedAudio resolveExternal(const ArtifactRow& row) const;
    // Brings moved files back; here there is nowhere to bring them from.
    virtual QCoro::Task<std::expected<void, SpeakerRepairPlaybackError>> downloadBack(std::string slug,
                                                                                     std::set<ArtifactKind> kinds);

private:
    std::shared_ptr<MeetingsDatabase> m_database;
    std::function<std::filesystem::path()> m_storeDir;
};
