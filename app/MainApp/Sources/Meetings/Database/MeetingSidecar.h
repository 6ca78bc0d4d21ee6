#pragma once

#include "Meetings/Database/MeetingRows.h"
#include "Support/JsonEncoding.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What a finished pipeline job tells about its meeting, from which the meeting row and its
// audio file rows are made. Held in memory for that write only; it has no file form.
struct MeetingSidecar {
    // Paths of the three tracks relative to the output folder; none when there is no such track.
    struct Files {
        std::optional<std::string> mix {};
        std::optional<std::string> app {};
        std::optional<std::string> mic {};
        friend bool operator==(const Files&, const Files&) = default;
    };

    // How a track's slot is resolved.
    struct FileResolution {
        std::filesystem::path outputDir;
        std::function<std::optional<std::string>(ArtifactKind)> storedPath;  // the stored copy, if the job has one
        std::function<bool(const std::filesystem::path&)> fileExists;
    };

    std::string jobID;  // canonical UUID text
    std::string title;
    std::string appName;
    jsonenc::Timestamp startedAt {};
    jsonenc::Timestamp completedAt {};
    std::optional<double> durationSeconds {};  // only when known and above 0
    std::optional<std::vector<std::string>> languages {};
    std::optional<std::string> engine {};
    std::optional<std::string> diarizerMode {};  // "offline" or "sortformer"
    std::vector<std::string> warnings;
    Files files {};

    // The stored copy of the track when the job has one; else the original file when it still
    // exists inside the output folder; else none.
    static std::optional<std::string> audioSlot(ArtifactKind kind, const std::optional<std::filesystem::path>& originalPath,
                                                const FileResolution& resolution);

    friend bool operator==(const MeetingSidecar&, const MeetingSidecar&) = default;
};
