#pragma once

// Rows that say where a meeting's audio lives: the fingerprint of a sealed file, its copies
// at storage destinations, temporary local copies, interrupted transfers and the destinations
// themselves. One file is named by its artifact triple (meeting id, kind text, relative path).

#include "Meetings/Database/JobMetaRows.h"
#include "Support/Database/Connection.h"
#include "Support/JsonEncoding.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>

struct AudioIdentity {
    std::string meetingID;
    std::string kind;
    std::string relPath;
    std::string sha256;  // 64 lower-case hex digits of the whole sealed file
    std::int64_t byteSize = 0;

    static std::expected<AudioIdentity, DatabaseError> read(const Row& row);
    friend bool operator==(const AudioIdentity&, const AudioIdentity&) = default;
};

struct AudioExternalCopy {
    std::string meetingID;
    std::string kind;
    std::string relPath;
    std::string destinationID;
    std::string remoteKey;

    static std::expected<AudioExternalCopy, DatabaseError> read(const Row& row);
    friend bool operator==(const AudioExternalCopy&, const AudioExternalCopy&) = default;
};

struct AudioCacheEntry {
    std::string meetingID;
    std::string kind;
    std::string relPath;
    jsonenc::Timestamp expiresAt {};  // after this the local copy may go

    static std::expected<AudioCacheEntry, DatabaseError> read(const Row& row);
    friend bool operator==(const AudioCacheEntry&, const AudioCacheEntry&) = default;
};

// Interrupted-transfer markers are `AudioTransferIntent` rows (JobMetaRows.h).

// A storage destination's settings without its secret.
struct OffloadDestinationRow {
    std::string id;
    std::string type;  // "s3", "sftp" or "external"
    std::string displayName;
    std::string configJSON;
    jsonenc::Timestamp createdAt {};
    jsonenc::Timestamp updatedAt {};

    static std::expected<OffloadDestinationRow, DatabaseError> read(const Row& row);
    friend bool operator==(const OffloadDestinationRow&, const OffloadDestinationRow&) = default;
};

// What installing a fetched copy did. `missingArtifact`: the file's row was gone, nothing ran;
// `installFailed`: the install step failed with `installError` and nothing was recorded.
struct AudioCacheInstallOutcome {
    enum class Kind { installed, missingArtifact, installFailed };
    Kind kind = Kind::installed;
    std::error_code installError {};
    friend bool operator==(const AudioCacheInstallOutcome&, const AudioCacheInstallOutcome&) = default;
};

// How installing a fetched copy ended: `gone` when the meeting has no file at that path any
// more, `missingArtifact` when it has one of another kind, `otherBytes` when the digest is not
// the file's stored identity (or none is stored and none may be).
struct FetchedAudioInstall {
    enum class Kind { installed, gone, missingArtifact, otherBytes, installFailed };
    Kind kind = Kind::installed;
    std::error_code installError {};
    friend bool operator==(const FetchedAudioInstall&, const FetchedAudioInstall&) = default;
};
