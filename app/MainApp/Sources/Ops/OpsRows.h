#pragma once

// Row records of the operations database that callers hand in or get back. Instants are
// stored as UTC text "yyyy-MM-dd HH:mm:ss.SSS" and read back at millisecond precision.

#include "Ops/JobState.h"

#include "Support/JsonEncoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One job of the saved processing queue (`queue_job`).
struct QueueJobRow {
    std::string jobID{};  // upper-case UUID text
    std::int64_t position = 0;
    JobState state = JobState::waiting;
    std::optional<std::string> mixPath{};
    std::optional<std::string> appPath{};
    std::optional<std::string> micPath{};
    double micDelaySeconds = 0;
    jsonenc::Timestamp enqueuedAt{};
    std::optional<jsonenc::Timestamp> meetingStartTime{};
    std::optional<std::string> error{};
    std::vector<std::string> warnings{};
    std::optional<std::string> transcriptPath{};
    std::optional<std::string> protocolPath{};
    std::optional<std::string> opsKey{};
    std::optional<std::string> usedDiarizerMode{};  // "offline" or "sortformer"
    std::optional<bool> autoSkipNaming{};
    std::optional<bool> sourceIsUserFile{};
    std::optional<bool> deleteOriginals{};

    friend bool operator==(const QueueJobRow&, const QueueJobRow&) = default;
};

// The latest stage transition of one meeting (`stage_state`), keyed by its operations key.
struct StageStateRow {
    std::string opsKey{};
    std::string stage{};  // raw MeetingStage text
    std::string state{};  // "running", "waiting" (on the user, e.g. for speaker names) or "failed"
    std::optional<std::string> errorCode{};  // raw MeetingStageFailure text, failed rows only
    std::optional<std::string> sessionID{};  // upper-case UUID of the marking process, running rows only
    jsonenc::Timestamp updatedAt{};

    friend bool operator==(const StageStateRow&, const StageStateRow&) = default;
};

// One entry of the append-only job event log (`job_event`).
struct JobEventRow {
    std::optional<std::int64_t> id{};  // assigned by the database on insert
    std::string jobID{};
    std::string event{};
    std::optional<std::string> fromState{};
    std::string toState{};
    jsonenc::Timestamp occurredAt{};

    friend bool operator==(const JobEventRow&, const JobEventRow&) = default;
};

// A job that reached a terminal state (`terminal_job`).
struct TerminalJobRow {
    std::string jobID{};
    JobState state = JobState::done;
    std::optional<std::string> transcriptPath{};
    std::optional<std::string> protocolPath{};
    std::optional<std::string> error{};
    std::vector<std::string> warnings{};
    jsonenc::Timestamp recordedAt{};

    friend bool operator==(const TerminalJobRow&, const TerminalJobRow&) = default;
};

// A file still to be removed for a meeting deletion, as handed to callers.
struct PendingDeletion {
    std::string opsKey{};
    std::string path{};
    jsonenc::Timestamp createdAt{};
    std::int64_t attempts = 0;

    friend bool operator==(const PendingDeletion&, const PendingDeletion&) = default;
};
