#include "Pipeline/Passes/PipelineRecoveryPasses.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Support/DiskSpace.h"
#include "Support/JsonEncoding.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/WorkerThreads.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <QPointer>

#include <algorithm>
#include <system_error>

TALLYHOLLOW_LOG(importPassLog, "PipelineQueue")

namespace fs = std::filesystem;

namespace {

constexpr const char* noDatabaseText = "The meeting could not be saved. Add the file again.";
constexpr const char* notSavedText = "The recording could not be saved. Your original files were kept. Try again. ";
constexpr const char* notStoredText =
    "Couldn't save the recording. Restore access to the original files and try again. ";

std::string joined(const std::vector<std::string>& texts)
{
    std::string result;
    for (const auto& text : texts) {
        if (!result.empty()) {
            result += ' ';
        }
        result += text;
    }
    return result;
}

MeetingImport newRecord(const PipelineJob& job, const MeetingRow& meeting)
{
    MeetingImport record;
    record.meetingID = meeting.id;
    record.job = PipelineJobCodec::toJson(job).value_or(nlohmann::json::object());
    record.stem = PipelineRecoveryPasses::newStem();
    for (const auto& [path, kind] : {std::pair {job.mixPath, ArtifactKind::mix}, std::pair {job.appPath, ArtifactKind::app},
                                     std::pair {job.micPath, ArtifactKind::mic}}) {
        if (path) {
            record.sources.push_back({kind, *path, std::nullopt});
        }
    }
    record.deleteOriginals = job.deleteOriginals;
    return record;
}

fs::path resolved(const fs::path& path)
{
    std::error_code ignored;
    const auto canonical = fs::weakly_canonical(path, ignored);
    return canonical.empty() ? path : canonical;
}

// Originals already inside the store (also through a link) are the store's own files.
std::vector<fs::path> originalsOutside(const MeetingImport& record, const fs::path& recordingsDir)
{
    const std::string folder = resolved(recordingsDir).string();
    std::vector<fs::path> result;
    for (const auto& source : record.sources) {
        const std::string path = resolved(source.url).string();
        if (path != folder && !path.starts_with(folder + "/")) {
            result.push_back(source.url);
        }
    }
    return result;
}

}  // namespace

QCoro::Task<bool> PipelineRecoveryPasses::runImportPass(PipelineQueue& queue, PipelineJob job, RecordingStore store,
                                                        CancellationToken cancel)
{
    const auto database = queue.meetingsDatabase();
    if (!database) {
        queue.updateJobState(job.id, JobState::error, noDatabaseText);
        co_return false;
    }
    QPointer<PipelineQueue> guard(&queue);
    const auto fail = [&](const std::string& description) {
        if (guard) {
            queue.updateJobState(job.id, JobState::error, notSavedText + description);
        }
        return false;
    };
    const std::string slug = targetSlug(job);
    auto opening = runOnWorker([database, slug, job]() -> std::expected<MeetingImport, std::string> {
        const auto meeting = database->meetingBySlug(slug);
        if (!meeting) {
            return std::unexpected(meeting.error().userMessage());
        }
        if (!*meeting) {
            return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory).message());
        }
        auto pending = database->pendingImport(slug);
        if (!pending) {
            return std::unexpected(pending.error().userMessage());
        }
        MeetingImport record = *pending ? std::move(**pending) : newRecord(job, **meeting);
        if (const auto saved = database->saveImport(record); !saved) {
            return std::unexpected(saved.error().userMessage());
        }
        return record;
    });
    auto opened = co_await opening;
    if (!guard) {
        co_return false;
    }
    if (!opened) {
        co_return fail(opened.error());
    }
    MeetingImport record = std::move(*opened);
    for (;;) {
        std::vector<std::string> failures;
        std::optional<std::int64_t> needsSpace;
        for (auto& source : record.sources) {
            if (source.file) {
                continue;
            }
            auto copying = runOnWorker([store, incoming = RecordingStore::Incoming {source.kind, source.url, true},
                                                        stem = record.stem] { return store.importFile(incoming, stem); });
            const auto result = co_await copying;
            const auto current = guard ? queue.job(job.id) : std::nullopt;
            if (cancel.isCancelled() || !current || current->state != JobState::storing) {
                if (result.file) {
                    // The copy is sealed already: its meeting keeps it even though the job went.
                    source.file = result.file;
                    auto keeping = runOnWorker([database, record] { return database->saveImport(record).has_value(); });
                    co_await keeping;
                }
                co_return false;
            }
            source.file = result.file;
            if (result.file) {
                queue.leaveProvisional(job.id);
            }
            auto saving = runOnWorker([database, record] { return database->saveImport(record); });
            const auto saved = co_await saving;
            if (!guard) {
                co_return false;
            }
            if (!saved) {
                co_return fail(saved.error().userMessage());
            }
            if (result.needsSpace) {
                needsSpace = std::max(needsSpace.value_or(0), *result.needsSpace);
                failures.insert(failures.begin(), *result.error);  // the one the user can act on, first
            } else if (result.error) {
                failures.push_back(*result.error);
            }
        }
        const bool complete = !record.sources.empty() && std::ranges::all_of(record.sources, [](const auto& s) { return s.file.has_value(); });
        if (complete) {
            break;
        }
        if (!needsSpace) {
            queue.updateJobState(job.id, JobState::error, notStoredText + joined(failures));
            co_return false;
        }
        // A full disk is no failure of the import: it waits, saved as waiting, and goes on once
        // there is room (at the latest when the next launch restores it).
        const std::string waiting = failures.front();
        qCWarning(importPassLog).noquote() << logging::Line("import_waiting_for_space")
                                                  .field("job", jsonenc::formatUuid(job.id))
                                                  .field("needs", *needsSpace)
                                                  .text();
        queue.changeJob(job.id, [&](PipelineJob& waitingJob) { waitingJob.error = waiting; });
        if (auto waitingJob = queue.job(job.id)) {
            record.job = PipelineJobCodec::toJson(*waitingJob).value_or(record.job);
        }
        auto marking = runOnWorker([database, record] { return database->saveImport(record).has_value(); });
        co_await marking;
        queue.saveSnapshot();
        auto waitingForRoom = waitForRoom(queue, job.id, store.recordingsDir(), *needsSpace, cancel);
        const bool room = co_await std::move(waitingForRoom);
        if (!room || !guard) {
            co_return false;
        }
        qCInfo(importPassLog).noquote() << logging::Line("import_resumed_with_space")
                                               .field("job", jsonenc::formatUuid(job.id))
                                               .text();
        queue.changeJob(job.id, [](PipelineJob& resumed) { resumed.error.reset(); });
    }
    auto finishing = finishImport(queue, record, job.id, store);
    const auto finished = co_await std::move(finishing);
    if (!finished) {
        co_return fail(finished.error());
    }
    co_return true;
}

QCoro::Task<std::expected<void, std::string>> PipelineRecoveryPasses::finishImport(PipelineQueue& queue,
                                                                                   MeetingImport& record, QUuid jobID,
                                                                                   RecordingStore store)
{
    if (!queue.job(jobID)) {
        co_return std::expected<void, std::string> {};
    }
    const auto files = record.files();
    queue.changeJob(jobID, [&](PipelineJob& job) {
        for (const auto& file : files) {
            const fs::path stored = store.outputDir() / file.relPath;
            switch (file.kind) {
            case ArtifactKind::mix: job.mixPath = stored; break;
            case ArtifactKind::app: job.appPath = stored; break;
            case ArtifactKind::mic: job.micPath = stored; break;
            default: break;
            }
        }
    });
    queue.setStoredAudio(jobID, RecordingStoreIngested {files});
    queue.setStoredStem(jobID, record.stem);
    const bool deleteOriginals = record.deleteOriginals;
    record.deleteOriginals = false;
    record.ready = true;
    PipelineJob finished = *queue.job(jobID);
    finished.state = JobState::waiting;
    finished.deleteOriginals = false;
    record.job = PipelineJobCodec::toJson(finished).value_or(record.job);
    QPointer<PipelineQueue> guard(&queue);
    auto saving = runOnWorker([database = queue.meetingsDatabase(), record] { return database->saveImport(record); });
    const auto saved = co_await saving;
    if (!guard) {
        co_return std::expected<void, std::string> {};
    }
    if (!saved) {
        co_return std::unexpected(saved.error().userMessage());
    }
    queue.changeJob(jobID, [](PipelineJob& job) { job.deleteOriginals = false; });
    queue.saveSnapshot();
    if (deleteOriginals) {
        queue.trashOriginals(originalsOutside(record, store.recordingsDir()), jobID);
    }
    co_return std::expected<void, std::string> {};
}

QCoro::Task<bool> PipelineRecoveryPasses::waitForRoom(PipelineQueue& queue, QUuid jobID, std::filesystem::path folder,
                                                      std::int64_t needs, CancellationToken cancel)
{
    QPointer<PipelineQueue> guard(&queue);
    for (;;) {
        // Never straight away: a copy that failed just now would only fail again.
        co_await QCoro::sleepFor(spaceRecheckInterval);
        if (!guard) {
            co_return false;
        }
        auto reading = runOnWorker([folder] { return DiskSpace::readVolume(folder); });
        const VolumeCapacities capacities = co_await reading;
        if (!guard || cancel.isCancelled()) {
            co_return false;
        }
        const auto job = queue.job(jobID);
        if (!job || job->state != JobState::storing) {
            co_return false;
        }
        const auto free = DiskSpace::effectiveAvailable(capacities.important, capacities.plain);
        if (!free || *free >= needs) {
            co_return true;
        }
    }
}

bool PipelineRecoveryPasses::retryImport(PipelineQueue& queue, const std::string& slug) const
{
    for (const auto& job : queue.jobs()) {
        if (job.namingSlug == slug && job.state != JobState::done && job.state != JobState::error) {
            return false;
        }
    }
    const auto& database = queue.meetingsDatabase();
    if (!database) {
        return false;
    }
    const auto pending = database->pendingImport(slug);
    if (!pending || !*pending || (*pending)->ready) {
        return false;
    }
    auto decoded = PipelineJobCodec::fromJson((*pending)->job);
    if (!decoded || queue.isStoring(decoded->id)) {
        return false;
    }
    PipelineJob job = std::move(*decoded);
    job.state = JobState::storing;
    job.error.reset();
    if (const auto meeting = database->meetingBySlug(slug); meeting && *meeting) {
        job.meetingTitle = (*meeting)->title;
        job.workspaceID = WorkspaceID {(*meeting)->workspaceID};
    }
    const QUuid id = job.id;
    queue.replaceJob(std::move(job));
    queue.markMeetingRegistered(id);
    queue.saveSnapshot();
    queue.announce(AppNotificationName::meetingsDidChange);
    queue.startStoringPass(id);
    return true;
}
