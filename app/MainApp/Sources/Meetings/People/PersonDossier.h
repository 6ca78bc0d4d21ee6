#pragma once

#include "Meetings/Database/MeetingsDatabaseError.h"
#include "Meetings/Database/Workspace.h"
#include "Naming/Voices/VoiceRecords.h"
#include "Support/FileSystem.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class MeetingsDatabase;

// What the library holds about one name: the meetings where it speaks or is named in the
// summary (every workspace), and the saved voice of that name in one workspace.
struct PersonDossier {
    struct Appearance {
        std::string slug;
        std::string title;
        jsonenc::Timestamp startedAt {};
        std::vector<std::string> turns;  // corrected text of each turn spoken under the name
        bool mentionedInSummary = false;
        friend bool operator==(const Appearance&, const Appearance&) = default;
    };
    struct Voice {
        std::vector<std::string> learnedFrom;  // source meeting slugs, ascending, once per confirmation
        std::int64_t sampleCount = 0;
        std::optional<jsonenc::Timestamp> lastUsed {};
        std::int64_t useCount = 0;
        friend bool operator==(const Voice&, const Voice&) = default;
    };

    std::string name;
    WorkspaceID workspace;
    std::vector<Appearance> appearances;  // newest first
    std::optional<Voice> voice {};

    bool isEmpty() const { return appearances.empty() && !voice; }
    friend bool operator==(const PersonDossier&, const PersonDossier&) = default;
};

struct PersonExportError {
    enum class Kind { nothingToExport, database, file };
    Kind kind = Kind::nothingToExport;
    std::string name {};  // nothingToExport
    std::optional<MeetingsDatabaseError> database {};
    std::optional<FileSystemError> file {};

    std::string userMessage() const;
};

namespace people {

// One read.
[[nodiscard]] std::expected<PersonDossier, MeetingsDatabaseError> personDossier(MeetingsDatabase& database,
                                                                                const std::string& name,
                                                                                const WorkspaceID& workspace);

}  // namespace people

// The Markdown dossier of one person, written as one owner-only file. Voice samples are never
// part of it.
namespace PersonExporter {

// Dates in the local time zone; `expiryDays` is the saved-voice expiry the retention policy applies.
std::string render(const PersonDossier& dossier, int expiryDays);
// "Team Lead #2" → "team-lead-2-data"; a name of punctuation only → "person-data".
std::string basename(const std::string& name);
// Builds, renders and writes `<folder>/<basename>.md` atomically (0600), creating the folder.
[[nodiscard]] std::expected<std::filesystem::path, PersonExportError> exportDossier(
    const std::string& name, const WorkspaceID& workspace, MeetingsDatabase& database,
    const std::filesystem::path& folder, int expiryDays);

}  // namespace PersonExporter
