#include "Pipeline/Queue/PipelineRecords.h"

#include "Audio/Store/RecordingStore.h"
#include "Capture/CaptureSessionManifest.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Support/Logging.h"

#include <QDir>

#include <algorithm>
#include <set>

TALLYHOLLOW_LOG(lcEventLog, "PipelineEventLog")
TALLYHOLLOW_LOG(lcLedger, "ProcessedRecordingsLedger")
TALLYHOLLOW_LOG(lcTiming, "StageTimingStats")
TALLYHOLLOW_LOG(lcTerminal, "TerminalJobStore")
TALLYHOLLOW_LOG(lcSnapshot, "PipelineSnapshot")

namespace {

QString described(const DatabaseError& error)
{
    return QString::fromStdString(error.userMessage());
}

QString described(const MeetingsDatabaseError& error)
{
    return QString::fromStdString(error.userMessage());
}

std::optional<std::string> plainPath(const std::optional<std::filesystem::path>& path)
{
    if (!path) {
        return std::nullopt;
    }
    return path->string();
}

std::optional<std::filesystem::path> storedPath(const std::optional<std::string>& text)
{
    if (!text || text->empty()) {
        return std::nullopt;
    }
    return std::filesystem::path(*text);
}

}  // namespace

void PipelineEventLog::append(const QUuid& jobID, const std::string& event, std::optional<JobState> from, JobState to,
                              jsonenc::Timestamp now) const
{
    if (!database) {
        return;
    }
    const auto written = database->appendJobEvent(jsonenc::formatUuid(jobID), event,
                                                  std::string(from ? toString(*from) : "-"), std::string(toString(to)),
                                                  now);
    if (!written) {
        qCCritical(lcEventLog) << "Failed to append pipeline event:" << described(written.error());
    }
}

std::string ProcessedRecordingsLedger::standardPath(const std::filesystem::path& path)
{
    return QDir::cleanPath(QString::fromStdString(path.string())).toStdString();
}

void ProcessedRecordingsLedger::markProcessed(const std::optional<std::filesystem::path>& mixPath,
                                              jsonenc::Timestamp now) const
{
    if (!mixPath || !database) {
        return;
    }
    if (const auto marked = database->markRecordingProcessed(standardPath(*mixPath), now); !marked) {
        qCCritical(lcLedger) << "Failed to record processed recording:" << described(marked.error());
    }
}

int ProcessedRecordingsLedger::migrate(const std::filesystem::path& recordingsDir, jsonenc::Timestamp now) const
{
    if (!database) {
        return 0;
    }
    const auto count = database->processedRecordingCount();
    if (!count || *count > 0) {
        return 0;
    }
    std::set<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(recordingsDir, error)) {
        const auto name = entry.path().filename().string();
        if (name.ends_with("_mix.wav")) {
            paths.insert(standardPath(entry.path()));
        }
    }
    if (paths.empty()) {
        return 0;
    }
    const std::vector<std::string> list(paths.begin(), paths.end());
    if (const auto seeded = database->markRecordingsProcessed(list, now); !seeded) {
        qCCritical(lcLedger) << "Seed failed:" << described(seeded.error());
        return 0;
    }
    qCInfo(lcLedger) << "Seeded" << list.size() << "existing recordings as processed";
    return static_cast<int>(list.size());
}

namespace StageTimingStats {

namespace {

template <class Key, class KeyOf>
std::map<Key, StageAggregate> grouped(std::span<const StageTimingEvent> events, KeyOf keyOf)
{
    struct Sums {
        int count = 0;
        double wall = 0;
        double timedWall = 0;
        double audio = 0;
        bool anyAudio = false;
    };
    std::map<Key, Sums> sums;
    for (const auto& event : events) {
        auto& group = sums[keyOf(event)];
        ++group.count;
        group.wall += event.wallClockSeconds;
        if (event.audioSeconds > 0) {
            group.anyAudio = true;
            group.timedWall += event.wallClockSeconds;
            group.audio += event.audioSeconds;
        }
    }
    std::map<Key, StageAggregate> result;
    for (const auto& [key, group] : sums) {
        StageAggregate aggregate {group.count, group.wall / group.count, std::nullopt};
        if (group.anyAudio) {
            aggregate.avgRTF = group.timedWall / group.audio;
        }
        result.emplace(key, aggregate);
    }
    return result;
}

}  // namespace

std::map<StageKind, StageAggregate> aggregate(std::span<const StageTimingEvent> events)
{
    return grouped<StageKind>(events, [](const StageTimingEvent& event) { return event.stage; });
}

std::map<StageConfig, StageAggregate> aggregateByConfig(std::span<const StageTimingEvent> events)
{
    return grouped<StageConfig>(events, [](const StageTimingEvent& event) {
        return StageConfig {event.stage, event.engine, event.diarizerMode};
    });
}

}  // namespace StageTimingStats

void StageTimingLog::append(std::span<const StageTimingEvent> events) const
{
    if (events.empty() || !database) {
        return;
    }
    if (const auto appended = database->appendStageTimings(events); !appended) {
        qCCritical(lcTiming) << "Failed to append stage-timing events:" << described(appended.error());
    }
}

std::vector<StageTimingEvent> StageTimingLog::loadRecent(double withinSeconds, jsonenc::Timestamp now) const
{
    if (!database) {
        return {};
    }
    const auto cutoff = now - std::chrono::milliseconds(static_cast<std::int64_t>(withinSeconds * 1000));
    auto events = database->stageTimings(cutoff);
    if (!events) {
        qCCritical(lcTiming) << "Failed to read stage-timing events:" << described(events.error());
        return {};
    }
    return std::move(*events);
}

TerminalJobStore::TerminalJobStore(std::shared_ptr<OpsDatabase> ops, std::shared_ptr<MeetingsDatabase> meetings,
                                   int cap)
    : m_ops(std::move(ops))
    , m_meetings(std::move(meetings))
    , m_cap(cap)
    , m_records(load(m_ops, m_meetings))
{
}

std::vector<JobStatusDTO> TerminalJobStore::upserting(std::vector<JobStatusDTO> records, JobStatusDTO status, int cap)
{
    std::erase_if(records, [&](const JobStatusDTO& kept) { return kept.jobID == status.jobID; });
    records.push_back(std::move(status));
    if (cap >= 0 && records.size() > static_cast<std::size_t>(cap)) {
        records.erase(records.begin(), records.end() - cap);
    }
    return records;
}

std::function<void()> TerminalJobStore::record(JobStatusDTO status, jsonenc::Timestamp now)
{
    m_records = upserting(std::move(m_records), status, m_cap);
    std::set<std::string> keeping;
    for (const auto& kept : m_records) {
        keeping.insert(kept.jobID);
    }
    return [ops = m_ops, meetings = m_meetings, cap = m_cap, status = std::move(status), keeping = std::move(keeping),
            now] {
        if (!ops) {
            return;
        }
        const TerminalJobRow row {status.jobID, status.state,       status.transcriptPath, status.protocolPath,
                                  status.error, status.warnings, now};
        if (const auto recorded = ops->recordTerminalJob(row, cap); !recorded) {
            qCCritical(lcTerminal) << "Failed to persist terminal job record:" << described(recorded.error());
            return;
        }
        if (!meetings) {
            return;
        }
        if (const auto titled = meetings->recordTerminalJobMeta({status.jobID, status.meetingTitle}, keeping);
            !titled) {
            qCCritical(lcTerminal) << "Failed to persist terminal job title:" << described(titled.error());
        }
    };
}

std::vector<JobStatusDTO> TerminalJobStore::load(const std::shared_ptr<OpsDatabase>& ops,
                                                 const std::shared_ptr<MeetingsDatabase>& meetings)
{
    if (!ops) {
        return {};
    }
    std::map<std::string, std::string> titles;
    if (meetings) {
        if (auto read = meetings->terminalJobTitles()) {
            titles = std::move(*read);
        }
    }
    const auto rows = ops->terminalJobs();
    if (!rows) {
        qCCritical(lcTerminal) << "Failed to load terminal job records:" << described(rows.error());
        return {};
    }
    std::vector<JobStatusDTO> records;
    for (const auto& row : *rows) {
        const auto title = titles.find(row.jobID);
        records.push_back(JobStatusDTO {row.jobID, row.state, title == titles.end() ? std::string() : title->second,
                                        row.transcriptPath, row.protocolPath, row.error, row.warnings, std::nullopt});
    }
    return records;
}

QueueJobRow PipelineSnapshot::queueRow(const PipelineJob& job, std::int64_t position)
{
    QueueJobRow row;
    row.jobID = jsonenc::formatUuid(job.id);
    row.position = position;
    row.state = job.state;
    row.mixPath = plainPath(job.mixPath);
    row.appPath = plainPath(job.appPath);
    row.micPath = plainPath(job.micPath);
    row.micDelaySeconds = job.micDelay;
    row.enqueuedAt = job.enqueuedAt;
    row.meetingStartTime = job.meetingStartTime;
    row.error = job.error;
    row.warnings = job.warnings;
    row.opsKey = job.opsKey;
    if (job.usedDiarizerMode) {
        row.usedDiarizerMode = std::string(rawValue(*job.usedDiarizerMode));
    }
    row.autoSkipNaming = job.autoSkipNaming;
    row.sourceIsUserFile = job.sourceIsUserFile;
    row.deleteOriginals = job.deleteOriginals;
    return row;
}

std::expected<void, std::string> PipelineSnapshot::save(std::span<const PipelineJob> jobs) const
{
    if (!ops) {
        return {};
    }
    std::vector<QueueJobRow> rows;
    rows.reserve(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        rows.push_back(queueRow(jobs[i], static_cast<std::int64_t>(i)));
    }
    if (const auto replaced = ops->replaceQueue(rows); !replaced) {
        return std::unexpected(replaced.error().userMessage());
    }
    if (!meetings) {
        return {};
    }
    std::vector<JobMetaRow> metas;
    metas.reserve(jobs.size());
    for (const auto& job : jobs) {
        JobMetaRow meta {jsonenc::formatUuid(job.id), job.meetingTitle, job.appName};
        if (job.workspaceID) {
            meta.workspaceID = job.workspaceID->rawValue;
        }
        meta.captureEvidenceJSON = CaptureEvidenceCodec::encode(job.captureEvidence);
        metas.push_back(std::move(meta));
    }
    if (const auto replaced = meetings->replaceJobMeta(metas); !replaced) {
        qCCritical(lcSnapshot) << "Failed to persist job meta:" << described(replaced.error());
    }
    return {};
}

namespace {

std::optional<std::filesystem::path> stagedRawAppPath(const QueueJobRow& row)
{
    if (row.state != JobState::storing || row.sourceIsUserFile.value_or(false) || !row.mixPath || row.mixPath->empty()) {
        return std::nullopt;
    }
    const std::filesystem::path mix(*row.mixPath);
    const auto folder = mix.parent_path();
    const auto manifest = CaptureSessionManifest::load(folder);
    if (!manifest) {
        return std::nullopt;
    }
    const auto split = RecordingFileSuffix::stripSuffix(mix.filename().string());
    if (!split) {
        return std::nullopt;
    }
    return manifest->rawAppURL(folder, split->stem);
}

}  // namespace

std::expected<std::optional<std::vector<PipelineJob>>, std::string> PipelineSnapshot::load() const
{
    if (!ops) {
        return std::nullopt;
    }
    const auto rows = ops->queueJobs();
    if (!rows) {
        return std::unexpected(rows.error().userMessage());
    }
    if (rows->empty()) {
        return std::nullopt;
    }
    std::map<std::string, JobMetaRow> metas;
    std::map<std::string, std::string> slugs;
    if (meetings) {
        if (auto read = meetings->jobMeta()) {
            metas = std::move(*read);
        }
        std::vector<std::string> keys;
        for (const auto& row : *rows) {
            if (row.opsKey) {
                keys.push_back(*row.opsKey);
            }
        }
        if (!keys.empty()) {
            if (auto read = meetings->slugsByOpsKey(keys)) {
                slugs = std::move(*read);
            }
        }
    }
    std::vector<PipelineJob> jobs;
    for (const auto& row : *rows) {
        const auto id = jsonenc::parseUuid(row.jobID);
        if (!id) {
            continue;
        }
        PipelineJob job;
        job.id = *id;
        const auto meta = metas.find(jsonenc::formatUuid(*id));
        if (meta != metas.end()) {
            job.meetingTitle = meta->second.title;
            job.appName = meta->second.appName;
            job.captureEvidence = CaptureEvidenceCodec::decode(meta->second.captureEvidenceJSON);
            if (meta->second.workspaceID && !meta->second.workspaceID->empty()) {
                job.workspaceID = WorkspaceID {*meta->second.workspaceID};
            }
        }
        job.mixPath = storedPath(row.mixPath);
        job.appPath = storedPath(row.appPath);
        job.micPath = storedPath(row.micPath);
        job.rawAppPath = stagedRawAppPath(row);
        job.micDelay = row.micDelaySeconds;
        job.enqueuedAt = row.enqueuedAt;
        job.meetingStartTime = row.meetingStartTime;
        job.state = row.state;
        job.error = row.error;
        job.warnings = row.warnings;
        job.transcriptPath = storedPath(row.transcriptPath);
        job.protocolPath = storedPath(row.protocolPath);
        if (row.opsKey) {
            job.opsKey = *row.opsKey;
            if (const auto slug = slugs.find(*row.opsKey); slug != slugs.end()) {
                job.namingSlug = slug->second;
            }
        } else {
            job.opsKey = PipelineJob::newOpsKey();
        }
        if (row.usedDiarizerMode) {
            job.usedDiarizerMode = fromRawValue<DiarizerMode>(*row.usedDiarizerMode);
        }
        job.autoSkipNaming = row.autoSkipNaming.value_or(false);
        job.sourceIsUserFile = row.sourceIsUserFile.value_or(false);
        job.deleteOriginals = row.deleteOriginals.value_or(false);
        jobs.push_back(std::move(job));
    }
    return jobs;
}
