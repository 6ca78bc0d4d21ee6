#include "Offload/AudioMoveRecords.h"

#include "Meetings/Database/MeetingsDatabase.h"

#include <sys/stat.h>

#include <cerrno>

namespace fs = std::filesystem;

std::string AudioMoveRecordError::userMessage() const
{
    switch (kind) {
    case Kind::offload:
        return offload.userMessage();
    case Kind::fileSystem:
        return "Couldn't put the recording in place. Check free space and file access, then try again.";
    case Kind::database:
        return database ? database->userMessage() : "The meetings database could not be changed.";
    }
    return {};
}

namespace AudioMoveRecords {

namespace {

AudioMoveRecordError missingFile()
{
    return AudioMoveRecordError {};
}

AudioMoveRecordError databaseFailure(MeetingsDatabaseError error)
{
    return AudioMoveRecordError {AudioMoveRecordError::Kind::database, OffloadError {OffloadError::Kind::missingFile},
                                 {}, std::move(error)};
}

AudioMoveRecordError fileSystemFailure(std::error_code error)
{
    return AudioMoveRecordError {AudioMoveRecordError::Kind::fileSystem,
                                 OffloadError {OffloadError::Kind::missingFile}, error, std::nullopt};
}

std::expected<dev_t, std::error_code> deviceOf(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    return info.st_dev;
}

}  // namespace

std::expected<void, AudioMoveRecordError> installAudioCache(MeetingsDatabase& db, const ArtifactRow& artifact,
                                                            jsonenc::Timestamp until, const fs::path& fetched,
                                                            const fs::path& recording)
{
    const auto from = deviceOf(fetched);
    if (!from) {
        return std::unexpected(fileSystemFailure(from.error()));
    }
    const auto to = deviceOf(recording.parent_path());
    if (!to) {
        return std::unexpected(fileSystemFailure(to.error()));
    }
    if (*from != *to) {
        return std::unexpected(fileSystemFailure(std::error_code(EXDEV, std::generic_category())));
    }
    const auto installed = db.installAudioCache(artifact, until, [&] {
        std::error_code error;
        fs::rename(fetched, recording, error);
        return error;
    });
    if (!installed) {
        return std::unexpected(databaseFailure(installed.error()));
    }
    switch (installed->kind) {
    case AudioCacheInstallOutcome::Kind::installed:
        return {};
    case AudioCacheInstallOutcome::Kind::missingArtifact:
        return std::unexpected(missingFile());
    case AudioCacheInstallOutcome::Kind::installFailed:
        return std::unexpected(fileSystemFailure(installed->installError));
    }
    return {};
}

std::expected<void, AudioMoveRecordError> finishAudioMove(MeetingsDatabase& db, const ArtifactRow& artifact,
                                                          std::string_view destinationID, std::string_view remoteKey,
                                                          jsonenc::Timestamp at)
{
    const auto finished = db.finishAudioMove(artifact, destinationID, remoteKey, at);
    if (!finished) {
        return std::unexpected(databaseFailure(finished.error()));
    }
    if (!*finished) {
        return std::unexpected(missingFile());
    }
    return {};
}

}  // namespace AudioMoveRecords
