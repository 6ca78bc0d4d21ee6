#pragma once

#include "Support/JsonEncoding.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

class MeetingsDatabase;
class OpsDatabase;

// Removes one file of a meeting; the application passes the default remover of meeting
// deletion, tests a substitute.
using MeetingFileRemover = std::function<std::expected<void, std::error_code>(const std::filesystem::path& file)>;

// What deleting one meeting with its files did. Exactly one of: registryUnreadable alone,
// meetingNotRemoved alone, or both false with the counts filled.
struct MeetingPurgeOutcome {
    std::int64_t attempted = 0;  // distinct files the deletion tried to remove
    std::int64_t failed = 0;     // of those, the ones still there (left for a later retry)
    bool registryUnreadable = false;  // the file list could not be read; nothing was deleted
    bool meetingNotRemoved = false;   // the rows were not deleted; nothing was removed

    friend bool operator==(const MeetingPurgeOutcome&, const MeetingPurgeOutcome&) = default;
};

// One meeting deletion as meeting operations carry it out (rows with a journal, then files).
struct MeetingPurgeRequest {
    std::string slug;
    std::shared_ptr<MeetingsDatabase> db;
    std::shared_ptr<OpsDatabase> ops;  // none: no journal is kept
    std::filesystem::path outputDir;
    std::vector<std::filesystem::path> stagingPaths;
    MeetingFileRemover remove;
    jsonenc::Timestamp now {};
};

// Synchronous; runs off the GUI thread.
using MeetingPurgeFunction = std::function<MeetingPurgeOutcome(const MeetingPurgeRequest& request)>;
