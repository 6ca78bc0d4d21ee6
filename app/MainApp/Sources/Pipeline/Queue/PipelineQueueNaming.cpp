// The queue's per-job results, its meeting-row lookups and the speaker naming hand-over.

#include "Pipeline/Queue/PipelineQueue.h"

#include "Cleanup/TranscriptTurnRenderer.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/TranscriptTurnParser.h"

#include <QCoro/QCoroFuture>
#include <QPointer>

#include <algorithm>
#include <mutex>

namespace {

// The meeting of a job: by its slug, else by its operations key.
std::expected<MeetingRow, SpeakerReviewSaveError> meetingOfJob(MeetingsDatabase& meetings,
                                                              const std::optional<std::string>& slug,
                                                              const std::string& opsKey)
{
    if (slug) {
        auto row = meetings.meetingBySlug(*slug);
        if (!row) {
            return std::unexpected(row.error());
        }
        if (*row) {
            return std::move(**row);
        }
    }
    auto row = meetings.meetingByOpsKey(opsKey);
    if (!row) {
        return std::unexpected(row.error());
    }
    if (*row) {
        return std::move(**row);
    }
    return std::unexpected(SpeakerReviewSaveError::Kind::meetingMissing);
}

// Rows straight from the text, for a queue without a meeting-row writer.
StructuredTranscript parsedTranscript(const std::string& text, const std::string& meetingID)
{
    StructuredTranscript rows;
    std::int64_t index = 0;
    for (const auto& turn : TranscriptTurnParser::parse(text)) {
        rows.turns.push_back({meetingID, index++, turn.startSeconds, turn.speaker, turn.text, turn.text});
    }
    return rows;
}

}  // namespace

// --- Stored audio and meeting rows ---------------------------------------------------------------

std::optional<RecordingStoreIngested> PipelineQueue::storedAudio(const QUuid& id) const
{
    const auto found = m_storedAudioByJob.find(id);
    return found == m_storedAudioByJob.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::string> PipelineQueue::storedStem(const QUuid& id) const
{
    const auto found = m_storedStemByJob.find(id);
    return found == m_storedStemByJob.end() ? std::nullopt : std::optional(found->second);
}

void PipelineQueue::restoreMeetingRegistration(const std::vector<PipelineJob>& jobs)
{
    m_registeredMeetingJobIDs.clear();
    for (const auto& job : jobs) {
        if (job.namingSlug) {
            m_registeredMeetingJobIDs.insert(job.id);
        }
    }
}

QCoro::Task<std::optional<MeetingRow>> PipelineQueue::persistedMeetingRow(QUuid jobID)
{
    const auto* job = find(jobID);
    if (!m_config.meetings || job == nullptr || !job->namingSlug) {
        co_return std::nullopt;
    }
    QFuture<std::optional<MeetingRow>> reading = m_records.submit([meetings = m_config.meetings, slug = *job->namingSlug] {
        auto row = meetings->meetingBySlug(slug);
        return row ? std::move(*row) : std::nullopt;  // a failed read counts as no row
    });
    co_return co_await reading;
}

void PipelineQueue::workingAudioSettled(const QUuid& jobID, const std::set<std::string>& relativePaths)
{
    const auto found = m_storedAudioByJob.find(jobID);
    if (relativePaths.empty() || found == m_storedAudioByJob.end()) {
        return;
    }
    std::erase_if(found->second.files, [&](const auto& file) { return relativePaths.contains(file.relPath); });
}

// --- Per-job results -----------------------------------------------------------------------------

const PipelineJobResults* PipelineQueue::results(const QUuid& id) const
{
    const auto found = m_resultsByJob.find(id);
    return found == m_resultsByJob.end() ? nullptr : &found->second;
}

void PipelineQueue::updateResults(const QUuid& id, const std::function<void(PipelineJobResults&)>& change)
{
    const auto found = m_resultsByJob.find(id);
    PipelineJobResults next = found == m_resultsByJob.end() ? PipelineJobResults {} : found->second;
    change(next);
    if (found != m_resultsByJob.end() && found->second == next) {
        return;
    }
    m_resultsByJob.insert_or_assign(id, std::move(next));
    Q_EMIT resultsChanged(id);
}

// --- Speaker naming ------------------------------------------------------------------------------

std::optional<SpeakerNamingData> PipelineQueue::pendingSpeakerNaming() const
{
    const auto first = std::ranges::find(m_jobs, JobState::speakerNamingPending, &PipelineJob::state);
    if (first == m_jobs.end() || !m_naming) {
        return std::nullopt;
    }
    return m_naming->namingData(first->id);
}

std::optional<SpeakerNamingData> PipelineQueue::speakerNamingData(const std::optional<QUuid>& jobID) const
{
    if (jobID && m_naming) {
        if (auto data = m_naming->namingData(*jobID)) {
            return data;
        }
    }
    return pendingSpeakerNaming();
}

std::optional<DiarizerMode> PipelineQueue::usedDiarizerMode(const QUuid& id) const
{
    const auto found = std::ranges::find(m_jobs, id, &PipelineJob::id);
    return found == m_jobs.end() ? std::nullopt : found->usedDiarizerMode;
}

WorkspaceID PipelineQueue::knownNamesWorkspace() const
{
    const auto first = std::ranges::find(m_jobs, JobState::speakerNamingPending, &PipelineJob::state);
    if (first != m_jobs.end() && first->workspaceID) {
        return *first->workspaceID;
    }
    return m_config.activeWorkspace();
}

void PipelineQueue::setKnownSpeakerNames(std::vector<std::string> names)
{
    if (names == m_knownSpeakerNames) {
        return;
    }
    m_knownSpeakerNames = std::move(names);
    Q_EMIT knownSpeakerNamesChanged();
}

SpeakerMatcherFactory PipelineQueue::throwawayMatcherFactory(SpeakerMatcherMaker make)
{
    // Opened at the first call: migrating a whole empty database is tens of milliseconds that
    // a queue which never names a speaker should not spend, least of all while the app starts.
    struct Store {
        std::once_flag opened;
        std::shared_ptr<MeetingsDatabase> database;
    };
    return [store = std::make_shared<Store>(), make = std::move(make)](const WorkspaceID& workspace)
               -> std::shared_ptr<SpeakerMatcher> {
        if (!make) {
            return nullptr;
        }
        std::call_once(store->opened, [&store] {
            auto database = MeetingsDatabase::openInMemory();
            if (!database) {
                qFatal("Unable to open an in-memory speaker store");
            }
            store->database = *database;
        });
        return make(store->database, workspace, SpeakerMatcher::defaultThreshold, SpeakerMatcher::defaultConfidenceMargin);
    };
}

QCoro::Task<void> PipelineQueue::dropNamingDataUnlessSaved(QUuid id, std::string slug)
{
    QPointer<PipelineQueue> self(this);
    const bool saved = co_await m_naming->hasSavedNamingData(slug);
    if (self && m_naming && !saved) {
        m_naming->removeNamingData(id, slug);
    }
}

// --- Hand-over from the naming session -----------------------------------------------------------

void PipelineQueue::setTranscript(const std::string& transcript, const QUuid& jobID)
{
    updateResults(jobID, [&](PipelineJobResults& results) { results.finalTranscript = transcript; });
    if (m_config.rowWriter) {
        m_config.rowWriter->persistRetainedTranscript(*this, jobID);
    }
}

void PipelineQueue::setNamingMetadata(const QUuid& jobID, const std::optional<std::string>& slug,
                                      std::optional<DiarizerMode> usedDiarizerMode)
{
    auto* job = find(jobID);
    if (job == nullptr) {
        return;
    }
    const auto before = std::pair {job->namingSlug, job->usedDiarizerMode};
    if (slug) {
        job->namingSlug = slug;
    }
    if (usedDiarizerMode) {
        job->usedDiarizerMode = usedDiarizerMode;
    }
    if (before != std::pair {job->namingSlug, job->usedDiarizerMode}) {
        Q_EMIT jobsChanged();
    }
}

void PipelineQueue::setDiarizationRun(DiarizationRun run, const QUuid& jobID)
{
    updateResults(jobID, [&](PipelineJobResults& results) { results.diarizationRun = std::move(run); });
}

QCoro::Task<std::expected<void, SpeakerReviewSaveError>> PipelineQueue::saveSpeakerReview(
    QUuid jobID, std::vector<SpeakerReviewRecord> records)
{
    if (!m_config.meetings) {
        co_return std::expected<void, SpeakerReviewSaveError> {};
    }
    const auto* job = find(jobID);
    if (job == nullptr) {
        co_return std::unexpected(SpeakerReviewSaveError::Kind::meetingMissing);
    }
    QFuture<std::expected<void, SpeakerReviewSaveError>> saving =
        m_records.submit([meetings = m_config.meetings, slug = job->namingSlug, opsKey = job->opsKey,
                          records = std::move(records), at = now()]() -> std::expected<void, SpeakerReviewSaveError> {
            const auto meeting = meetingOfJob(*meetings, slug, opsKey);
            if (!meeting) {
                return std::unexpected(meeting.error());
            }
            return meetings->saveSpeakerReview(meeting->id, records, at);
        });
    co_return co_await saving;
}

QCoro::Task<std::expected<std::string, SpeakerReviewSaveError>> PipelineQueue::commitSpeakerConfirmation(
    QUuid jobID, std::string transcript, std::vector<SpeakerReviewRecord> records)
{
    using Result = std::expected<std::string, SpeakerReviewSaveError>;
    const auto* job = find(jobID);
    if (job == nullptr) {
        co_return std::unexpected(SpeakerReviewSaveError::Kind::meetingMissing);
    }
    if (!m_config.meetings) {
        setTranscript(transcript, jobID);
        co_return transcript;
    }
    const auto* held = results(jobID);
    QPointer<PipelineQueue> self(this);
    // Runs behind the queue's other records, so a commit never interleaves with them.
    QFuture<Result> committing = m_records.submit([meetings = m_config.meetings, writer = m_config.rowWriter,
                                                   slug = job->namingSlug, opsKey = job->opsKey, jobID, transcript,
                                                   records = std::move(records),
                                                   terminology = held ? held->terminologyTranscript : nullptr,
                                                   at = now()]() -> Result {
        const auto meeting = meetingOfJob(*meetings, slug, opsKey);
        if (!meeting) {
            return std::unexpected(meeting.error());
        }
        const auto corrections = meetings->corrections(meeting->id);
        if (!corrections) {
            return std::unexpected(corrections.error());
        }
        SpeakerEditCommit commit;
        commit.slug = meeting->slug;
        commit.review = std::move(records);
        commit.updatedAt = at;
        const bool corrected = std::ranges::any_of(
            *corrections, [](const auto& c) { return c.origin == TranscriptCorrectionOrigin::manual; });
        if (corrected) {
            // The user's wording stays; only the speakers come from the confirmed text.
            auto turns = meetings->turns(meeting->id);
            if (!turns) {
                return std::unexpected(turns.error());
            }
            const auto parsed = TranscriptTurnParser::parse(transcript);
            if (parsed.size() != turns->size()) {
                return std::unexpected(SpeakerReviewSaveError::Kind::meetingMissing);
            }
            for (std::size_t i = 0; i < parsed.size(); ++i) {
                (*turns)[i].meetingID = meeting->id;
                (*turns)[i].speaker = parsed[i].speaker;
            }
            commit.transcript = TranscriptTurnRenderer::render(*turns);
            commit.turns = std::move(*turns);
            commit.corrections = *corrections;
        } else {
            auto structured = writer ? writer->structuredTranscript(transcript, jobID, *meeting, *meetings, terminology)
                                     : std::expected<StructuredTranscript, MeetingsDatabaseError>(
                                           parsedTranscript(transcript, meeting->id));
            if (!structured) {
                return std::unexpected(structured.error());
            }
            commit.transcript = transcript;
            commit.turns = std::move(structured->turns);
            commit.corrections = std::move(structured->corrections);
        }
        const auto written = meetings->replaceTranscriptAndEnqueueProfileRepair(commit);
        if (!written) {
            return std::unexpected(written.error());
        }
        if (!*written) {
            return std::unexpected(SpeakerReviewSaveError::Kind::meetingMissing);
        }
        return commit.transcript;
    });
    auto stored = co_await committing;
    if (self && stored) {
        updateResults(jobID, [&](PipelineJobResults& results) {
            results.finalTranscript = *stored;
            results.unsavedTranscript = false;
        });
    }
    co_return stored;
}
