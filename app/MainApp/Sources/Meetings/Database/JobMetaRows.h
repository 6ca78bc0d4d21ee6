#pragma once

#include "Support/Database/Connection.h"

#include <expected>
#include <optional>
#include <string>

// One row of `job_meta`: what the meetings database keeps of a job while it is queued. The
// operations database's queue rows carry none of it.
struct JobMetaRow {
    std::string jobID;  // canonical UUID text, as the operations database has it
    std::string title;
    std::string appName;
    std::optional<std::string> workspaceID {};
    std::optional<std::string> captureEvidenceJSON {};

    friend bool operator==(const JobMetaRow&, const JobMetaRow&) = default;

    static std::expected<JobMetaRow, DatabaseError> read(const Row& row);
    // A plain INSERT: a second row of the same job fails.
    [[nodiscard]] std::expected<void, DatabaseError> insert(Connection& connection) const;
};

// One row of `terminal_job_meta`: the title of a finished job the finished-jobs list shows.
struct TerminalJobMetaRow {
    std::string jobID;
    std::string title;

    friend bool operator==(const TerminalJobMetaRow&, const TerminalJobMetaRow&) = default;

    // Update of the row with this job id, insert when there is none.
    [[nodiscard]] std::expected<void, DatabaseError> save(Connection& connection) const;
};

// One row of `audio_transfer`: a pending move of one file of a meeting, or ("cleanup") the
// journal of a working-audio removal.
struct AudioTransferIntent {
    std::string meetingID;
    std::string kind;  // the artifact kind's text
    std::string relPath;
    std::string direction;
    std::optional<std::string> destinationID {};  // none for "cleanup"

    friend bool operator==(const AudioTransferIntent&, const AudioTransferIntent&) = default;

    // Update of the row with the same (meeting, kind, path, direction), insert when there is none.
    [[nodiscard]] std::expected<void, DatabaseError> save(Connection& connection) const;
};
