#pragma once

#include "Meetings/Database/RecordingStoreIngested.h"
#include "Support/JsonEncoding.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The durable note of an import of the user's own files as a meeting: the job to queue once
// every original has a stored copy, the originals, the copies made so far, and whether the
// originals are still to be removed. One JSON document per meeting in `meeting_import`.
struct MeetingImport {
    struct Source {
        ArtifactKind kind = ArtifactKind::mix;  // mix, app or mic
        std::filesystem::path url;  // the original; an absolute file URL in the document
        std::optional<RecordingStoreIngested::File> file {};  // the stored copy, once made

        friend bool operator==(const Source&, const Source&) = default;
    };

    std::string meetingID;
    // The pipeline job in its own JSON form; the meetings database keeps it as given.
    nlohmann::json job = nlohmann::json::object();
    std::string stem;
    std::vector<Source> sources;  // mix, app, mic as far as the job names them
    bool ready = false;
    bool deleteOriginals = false;

    // The stored copies so far, in source order.
    std::vector<RecordingStoreIngested::File> files() const;

    friend bool operator==(const MeetingImport&, const MeetingImport&) = default;
};

namespace MeetingImportCodec {

// Compact JSON; a number that is not finite or a text that is not UTF-8 is refused.
[[nodiscard]] std::expected<std::string, jsonenc::JsonError> encode(const MeetingImport& record);
// All six keys and each source's "kind" and "url" are required; "file" is optional.
[[nodiscard]] std::expected<MeetingImport, jsonenc::JsonError> decode(std::string_view document);

}  // namespace MeetingImportCodec
