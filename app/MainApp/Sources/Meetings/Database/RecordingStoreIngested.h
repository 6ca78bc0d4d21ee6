#pragma once

#include "Meetings/Database/MeetingRows.h"
#include "Vault/SealedArtifact.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// The files the recording store stored for one recording, in the order they were handed in.
// The recording store produces them; the meetings database registers them as file rows and
// keeps them inside pending-import records.
struct RecordingStoreIngested {
    struct File {
        ArtifactKind kind = ArtifactKind::mix;
        std::string relPath;  // relative to the store folder
        std::optional<SealedArtifactHeader> seal {};  // none for a file stored in plain

        // {"kind": …, "relPath": …, "seal": {…}}; "seal" left out for a plain file.
        nlohmann::json toJson() const;
        // "seal" may be missing or null; an unknown kind or a bad header is none.
        static std::optional<File> fromJson(const nlohmann::json& value);

        // The file's row for `meetingID`: the header's four columns (key id as lower-case hex),
        // no destination columns. None when the plaintext size does not fit the signed column.
        std::optional<ArtifactRow> artifactRow(const std::string& meetingID) const;

        friend bool operator==(const File&, const File&) = default;
    };

    std::vector<File> files;

    // The relative path of the first file of that kind.
    std::optional<std::string> relPath(ArtifactKind kind) const;
    friend bool operator==(const RecordingStoreIngested&, const RecordingStoreIngested&) = default;
};

// A file row's sealed-file header, when its four header columns hold a valid one.
std::optional<SealedArtifactHeader> sealedArtifactHeader(const ArtifactRow& row);
