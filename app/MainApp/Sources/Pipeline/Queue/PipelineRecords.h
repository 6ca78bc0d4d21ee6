#pragma once

// The queue's durable side records: the job event log, the processed-recordings ledger, the
// stage timing log with its statistics, the store of recently ended jobs and the persisted
// queue snapshot. Each call is one synchronous database call; the queue runs them on its own
// serial queues so the GUI thread never waits for the disk.

#include "Ops/OpsDatabase.h"
#include "Pipeline/Queue/JobStatusDTO.h"
#include "Pipeline/Queue/PipelineJob.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class MeetingsDatabase;

// Events with "-" for no previous state; the newest 5000 are kept.
struct PipelineEventLog {
    std::shared_ptr<OpsDatabase> database;

    void append(const QUuid& jobID, const std::string& event, std::optional<JobState> from, JobState to,
                jsonenc::Timestamp now) const;
};

// Mix recordings whose job ended, so recovery never offers them again.
struct ProcessedRecordingsLedger {
    std::shared_ptr<OpsDatabase> database;

    // The path with "." and ".." resolved away, links left alone.
    static std::string standardPath(const std::filesystem::path& path);
    void markProcessed(const std::optional<std::filesystem::path>& mixPath, jsonenc::Timestamp now) const;
    // Seeds an empty ledger from the folder's "_mix.wav" files; returns how many were written.
    int migrate(const std::filesystem::path& recordingsDir, jsonenc::Timestamp now) const;
};

// The configuration a stage ran under.
struct StageConfig {
    StageKind stage = StageKind::transcribing;
    std::optional<std::string> engine {};
    std::optional<std::string> diarizerMode {};
    friend auto operator<=>(const StageConfig&, const StageConfig&) = default;
};

namespace StageTimingStats {
struct StageAggregate {
    int count = 0;
    double avgWallClockSeconds = 0;
    std::optional<double> avgRTF {};  // ratio of totals over events with audio
    friend bool operator==(const StageAggregate&, const StageAggregate&) = default;
};
std::map<StageKind, StageAggregate> aggregate(std::span<const StageTimingEvent> events);
std::map<StageConfig, StageAggregate> aggregateByConfig(std::span<const StageTimingEvent> events);
}  // namespace StageTimingStats

// Stage durations in the operations database; best effort.
struct StageTimingLog {
    std::shared_ptr<OpsDatabase> database;

    void append(std::span<const StageTimingEvent> events) const;
    std::vector<StageTimingEvent> loadRecent(double withinSeconds, jsonenc::Timestamp now) const;
};

// The newest ended jobs, oldest first, at most `cap`.
class TerminalJobStore {
public:
    TerminalJobStore(std::shared_ptr<OpsDatabase> ops, std::shared_ptr<MeetingsDatabase> meetings, int cap);

    static std::vector<JobStatusDTO> upserting(std::vector<JobStatusDTO> records, JobStatusDTO status, int cap);

    const std::vector<JobStatusDTO>& records() const noexcept { return m_records; }
    int cap() const noexcept { return m_cap; }
    // Updates the list at once; the returned writer persists the record (run it off the GUI thread).
    std::function<void()> record(JobStatusDTO status, jsonenc::Timestamp now);

private:
    static std::vector<JobStatusDTO> load(const std::shared_ptr<OpsDatabase>& ops,
                                          const std::shared_ptr<MeetingsDatabase>& meetings);

    std::shared_ptr<OpsDatabase> m_ops;
    std::shared_ptr<MeetingsDatabase> m_meetings;
    int m_cap;
    std::vector<JobStatusDTO> m_records;
};

// The persisted queue: `queue_job` rows in the operations database, `job_meta` rows in the
// meetings database.
struct PipelineSnapshot {
    std::shared_ptr<OpsDatabase> ops;
    std::shared_ptr<MeetingsDatabase> meetings;

    static QueueJobRow queueRow(const PipelineJob& job, std::int64_t position);
    // Fails with the operations database's error, described for the log.
    [[nodiscard]] std::expected<void, std::string> save(std::span<const PipelineJob> jobs) const;
    [[nodiscard]] std::expected<std::optional<std::vector<PipelineJob>>, std::string> load() const;
};
