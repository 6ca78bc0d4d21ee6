#include "Pipeline/Stages/PipelineMeetingRows.h"

#include "Diarization/DiarizationProcess.h"
#include "Diarization/DiarizationResult.h"
#include "Meetings/Database/MeetingRecordMapping.h"
#include "Meetings/Database/MeetingSidecar.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Pipeline/Stages/PipelineStageTypes.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"

#include <QString>

#include <system_error>

TALLYHOLLOW_LOG(lcRows, "PipelineQueue")

namespace fs = std::filesystem;

namespace {

jsonenc::Timestamp now()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

std::string meetingIDText(const QUuid& id)
{
    return QString::fromStdString(jsonenc::formatUuid(id)).toUpper().toStdString();
}

std::optional<ArtifactSeal> sealOf(const std::optional<SealedArtifactHeader>& header)
{
    if (!header) {
        return std::nullopt;
    }
    return ArtifactSeal {header->keyID, header->nonceBase, header->chunkSize, header->plaintextSize};
}

std::optional<std::string> diarizerModeText(const PipelineJob& job)
{
    if (!job.usedDiarizerMode) {
        return std::nullopt;
    }
    return std::string(rawValue(*job.usedDiarizerMode));
}

using Unexpected = std::unexpected<MeetingsDatabaseError>;

}  // namespace

std::vector<TranscriptSourceSegmentRow> PipelineMeetingRows::sourceSegmentRows(const PipelineQueue& queue,
                                                                               const QUuid& jobID,
                                                                               const std::string& meetingID)
{
    std::vector<TranscriptSourceSegmentRow> rows;
    const auto* results = queue.results(jobID);
    if (!results || !results->sourceSegments) {
        return rows;
    }
    const std::string& micLabel = queue.settings().micLabel;
    std::int64_t index = 0;
    for (const auto& segment : *results->sourceSegments) {
        auto track = TranscriptSourceTrack::single;
        if (segment.speaker == DiarizationProcess::remoteLabel) {
            track = TranscriptSourceTrack::app;
        } else if (!segment.speaker.empty() && segment.speaker == micLabel) {
            track = TranscriptSourceTrack::mic;
        }
        rows.push_back({meetingID, index++, segment.start, segment.end, segment.text, track});
    }
    return rows;
}

std::vector<DiarizationSegmentRow> PipelineMeetingRows::diarizationRows(const PipelineQueue& queue, const QUuid& jobID,
                                                                        const std::string& meetingID)
{
    std::vector<DiarizationSegmentRow> rows;
    const auto* results = queue.results(jobID);
    if (!results || !results->diarizationRun) {
        return rows;
    }
    const auto& run = *results->diarizationRun;
    std::int64_t index = 0;
    const auto add = [&](const DiarizationResult& result, TranscriptSourceTrack track) {
        for (const auto& segment : result.segments) {
            rows.push_back({meetingID, index++, track, segment.start, segment.end, segment.speaker});
        }
    };
    if (run.app || run.mic) {
        if (run.app) {
            add(*run.app, TranscriptSourceTrack::app);
        }
        if (run.mic) {
            add(*run.mic, TranscriptSourceTrack::mic);
        }
    } else if (run.combined) {
        add(*run.combined, TranscriptSourceTrack::single);
    }
    return rows;
}

bool PipelineMeetingRows::registerMeeting(PipelineQueue& queue, const PipelineJob& job, const std::string& slug)
{
    const auto& database = queue.meetingsDatabase();
    if (!database) {
        return false;
    }
    const auto failed = [] {
        qCCritical(lcRows) << "Failed to register the meeting row";
        return false;
    };
    const RecordingStoreIngested stored = queue.storedAudio(job.id).value_or(RecordingStoreIngested {});
    // Known once transcribed: the meeting's player and list show it while its speakers wait for names.
    const double seconds = queue.jobAudioSeconds(job.id).value_or(0);
    const auto existing = database->meetingBySlug(slug);
    if (!existing) {
        return failed();
    }
    if (!*existing) {
        const auto at = now();
        MeetingRow row;
        row.id = meetingIDText(job.id);
        row.slug = slug;
        row.title = job.meetingTitle;
        row.appName = job.appName;
        row.startedAt = job.meetingStartTime.value_or(job.enqueuedAt);
        row.origin = MeetingOrigin::pipeline;
        row.opsKey = job.opsKey;
        row.createdAt = at;
        row.updatedAt = at;
        row.workspaceID = job.workspaceID.value_or(WorkspaceID::personal()).rawValue;
        row.setCaptureEvidence(job.captureEvidence);
        if (seconds > 0) {
            row.durationSeconds = seconds;
        }
        std::vector<ArtifactRow> artifacts;
        for (const auto& file : stored.files) {
            if (auto artifact = file.artifactRow(row.id)) {
                artifacts.push_back(std::move(*artifact));
            }
        }
        // Whether a person chose the title: the title suggestion reads it back.
        OutputProvenance title;
        title.contentKind = OutputContentKind::suggestedTitle;
        title.titleSource = job.titleIsUserChosen ? OutputTitleSource::manual : OutputTitleSource::initial;
        title.titleApplied = true;
        if (!database->upsert(row, artifacts, {}, {}, {}, {}, std::vector {title})) {
            return failed();
        }
    } else {
        const std::string& id = (*existing)->id;
        for (const auto& file : stored.files) {
            if (!database->upsertArtifact(id, file.kind, file.relPath, sealOf(file.seal))) {
                return failed();
            }
        }
        if (job.captureEvidence && !database->updateCaptureEvidence(id, *job.captureEvidence)) {
            return failed();
        }
        if (seconds > 0 && !database->recordDurationIfUnknown(slug, seconds, now())) {
            return failed();
        }
    }
    queue.markMeetingRegistered(job.id);
    if (!stored.files.empty()) {
        queue.leaveProvisional(job.id);
    }
    queue.announce(AppNotificationName::meetingsDidChange);
    return true;
}

void PipelineMeetingRows::writeMeetingRow(PipelineQueue& queue, const PipelineJob& job)
{
    const auto& database = queue.meetingsDatabase();
    if (!queue.outputDir() || !database) {
        return;
    }
    const fs::path outputDir = *queue.outputDir();
    const std::string slug = targetSlug(job);
    const auto stored = queue.storedAudio(job.id);
    const auto* naming = queue.naming();
    const auto namingData = naming ? naming->namingData(job.id) : std::nullopt;
    const double audioSeconds = queue.jobAudioSeconds(job.id).value_or(0);
    const auto completedAt = now();

    MeetingSidecar::FileResolution resolution;
    resolution.outputDir = outputDir;
    resolution.storedPath = [&](ArtifactKind kind) -> std::optional<std::string> {
        if (stored) {
            if (auto path = stored->relPath(kind)) {
                return path;
            }
        }
        if (namingData) {
            if (const auto found = namingData->storedAudio.find(std::string(toString(kind)));
                found != namingData->storedAudio.end()) {
                return MeetingRecordMapping::relativePath(found->second, outputDir);
            }
        }
        return std::nullopt;
    };
    resolution.fileExists = [](const fs::path& path) {
        std::error_code ignored;
        return fs::exists(path, ignored);
    };

    MeetingSidecar sidecar;
    sidecar.jobID = meetingIDText(job.id);
    sidecar.title = job.meetingTitle;
    sidecar.appName = job.appName;
    sidecar.startedAt = job.meetingStartTime.value_or(job.enqueuedAt);
    sidecar.completedAt = completedAt;
    if (audioSeconds > 0) {
        sidecar.durationSeconds = audioSeconds;
    }
    sidecar.engine = queue.activeEngineTag();
    sidecar.diarizerMode = diarizerModeText(job);
    sidecar.warnings = job.warnings;
    sidecar.files.mix = MeetingSidecar::audioSlot(ArtifactKind::mix, job.mixPath, resolution);
    sidecar.files.app = MeetingSidecar::audioSlot(ArtifactKind::app, job.appPath, resolution);
    sidecar.files.mic = MeetingSidecar::audioSlot(ArtifactKind::mic, job.micPath, resolution);

    const auto* results = queue.results(job.id);
    const auto protocolMD = results ? results->generatedProtocol : std::nullopt;
    const auto transcriptMD = results ? results->finalTranscript : std::nullopt;
    auto [row, artifacts] =
        MeetingRecordMapping::pipelineRowAndArtifacts(sidecar, slug, protocolMD, transcriptMD, completedAt);

    if (stored) {
        for (const auto& file : stored->files) {
            if (!derivedArtifactKinds().contains(file.kind)) {
                continue;
            }
            if (auto artifact = file.artifactRow(row.id)) {
                artifacts.push_back(std::move(*artifact));
            }
        }
    } else if (namingData) {
        for (const auto& [kindText, path] : namingData->storedAudio) {
            const auto kind = artifactKindFromString(kindText);
            const auto relative = MeetingRecordMapping::relativePath(path, outputDir);
            if (kind && derivedArtifactKinds().contains(*kind) && relative) {
                artifacts.push_back(ArtifactRow {.meetingID = row.id, .kind = *kind, .relPath = *relative});
            }
        }
    }
    row.workspaceID = job.workspaceID.value_or(WorkspaceID::personal()).rawValue;
    row.opsKey = job.opsKey;
    row.setCaptureEvidence(job.captureEvidence);
    if (results && results->protocolTemplate) {
        row.protocolTemplateID = results->protocolTemplate;
        row.protocolTemplateAppliedID = results->protocolTemplate;
        row.protocolTemplateSource = "auto";
    }
    row.protocolLanguageApplied = results ? results->protocolLanguage : std::nullopt;

    if (const auto persisted = persistMeetingRow(queue, job, row, artifacts, *database); !persisted) {
        // The job stays done, but the user has to know its meeting is not there.
        qCCritical(lcRows).noquote() << QStringLiteral("[%1] Failed to write meeting row error=%2")
                                            .arg(QString::fromStdString(JobContext::from(job).shortID),
                                                 QString::fromStdString(persisted.error().userMessage()));
        queue.addWarning(job.id, meetingNotSavedWarning);
        return;
    }
    applySuggestedTitle(queue, slug, job.id, *database);
    queue.markMeetingRegistered(job.id);
}

std::expected<void, MeetingsDatabaseError> PipelineMeetingRows::persistMeetingRow(PipelineQueue& queue,
                                                                                  const PipelineJob& job,
                                                                                  const MeetingRow& payloadRow,
                                                                                  const std::vector<ArtifactRow>& artifacts,
                                                                                  MeetingsDatabase& database) const
{
    const auto* results = queue.results(job.id);
    const auto transcriptProvenance = results ? results->finalTranscriptProvenance : std::nullopt;
    const auto summaryProvenance = results ? results->generatedProtocolProvenance : std::nullopt;
    const auto titleProvenance = results ? results->suggestedTitleProvenance : std::nullopt;

    auto existing = database.meetingBySlug(payloadRow.slug);
    if (!existing) {
        return Unexpected(existing.error());
    }
    const std::string meetingID = *existing ? (*existing)->id : payloadRow.id;
    auto canonical = canonicalTranscript(queue, job.id, payloadRow.transcriptMD.value_or(""), meetingID, *existing,
                                         database);
    if (!canonical) {
        return Unexpected(canonical.error());
    }
    const auto sourceRows = sourceSegmentRows(queue, job.id, meetingID);
    const auto diarization = diarizationRows(queue, job.id, meetingID);

    if (!*existing) {
        MeetingRow row = payloadRow;
        row.transcriptMD = canonical->transcript;
        row.protocolStale = canonical->protocolIsStale && row.protocolMD.has_value();
        std::vector<OutputProvenance> provenance;
        if (transcriptProvenance) {
            auto stamped = *transcriptProvenance;
            stamped.sourceTranscriptRevision = row.transcriptRevision;
            provenance.push_back(stamped);
        }
        if (summaryProvenance && row.protocolMD) {
            auto stamped = *summaryProvenance;
            stamped.sourceTranscriptRevision = row.transcriptRevision;
            provenance.push_back(stamped);
        }
        if (titleProvenance) {
            provenance.push_back(*titleProvenance);
        } else {
            OutputProvenance title;
            title.contentKind = OutputContentKind::suggestedTitle;
            title.titleSource = OutputTitleSource::initial;
            title.titleApplied = true;
            provenance.push_back(title);
        }
        // The whole meeting or nothing.
        return database.upsert(row, artifacts, canonical->turns, canonical->corrections, sourceRows, diarization,
                               provenance);
    }

    const MeetingRow& stored = **existing;
    // The transcript revision the summary was written from; none: the revision current once the
    // transcript below is written.
    // A plain flag and value rather than an optional: GCC 12's release build misreads the
    // optional's reset below as a read of an uninitialised value.
    bool hasSourceRevision = results && results->protocolSourceRevision;
    const std::int64_t sourceRevision = hasSourceRevision ? *results->protocolSourceRevision : 0;
    if (hasSourceRevision && results->unsavedTranscript && sourceRevision == stored.transcriptRevision) {
        hasSourceRevision = false;
    }
    auto revision = replaceTranscriptIfChanged(stored, *canonical, transcriptProvenance, database);
    if (!revision) {
        return Unexpected(revision.error());
    }
    if (!*revision && transcriptProvenance) {
        auto stamped = *transcriptProvenance;
        stamped.sourceTranscriptRevision = stored.transcriptRevision;
        if (auto kept = database.replaceOutputProvenance(stored.id, stamped); !kept) {
            return kept;
        }
    }
    // A summary of a transcript that was revised since it was asked for is not stored; the
    // database's revision guard refuses one that became stale meanwhile.
    if (payloadRow.protocolMD && !canonical->protocolIsStale) {
        const bool unchangedSummary = !*revision && stored.protocolMD && sameUnicodeText(*stored.protocolMD, *payloadRow.protocolMD)
            && !summaryProvenance;
        if (!unchangedSummary) {
            const std::int64_t at = hasSourceRevision ? sourceRevision
                                    : *revision       ? (*revision)->transcriptRevision
                                                      : stored.transcriptRevision;
            const auto language = payloadRow.protocolLanguageApplied ? payloadRow.protocolLanguageApplied
                                                                     : stored.protocolLanguageApplied;
            if (auto written = database.updateProtocol(payloadRow.slug, *payloadRow.protocolMD, at,
                                                       payloadRow.protocolTemplateID, language, summaryProvenance, now());
                !written) {
                return Unexpected(written.error());
            }
        }
    }
    if (titleProvenance) {
        if (auto kept = database.replaceOutputProvenance(stored.id, *titleProvenance); !kept) {
            return kept;
        }
    }
    for (const auto& artifact : artifacts) {
        // The header already stored for the same file is carried over.
        if (auto attached = database.upsertArtifact(stored.id, artifact.kind, artifact.relPath, std::nullopt);
            !attached) {
            return attached;
        }
    }
    MeetingCompletion completion;
    completion.completedAt = payloadRow.completedAt.value_or(now());
    completion.durationSeconds = payloadRow.durationSeconds;
    completion.engine = payloadRow.engine;
    completion.diarizerMode = payloadRow.diarizerMode;
    completion.warnings = payloadRow.warnings;
    completion.protocolTemplateID = payloadRow.protocolTemplateID;
    if (auto completed = database.updateCompletion(payloadRow.slug, completion, now()); !completed) {
        return Unexpected(completed.error());
    }
    // Empty lists leave the stored segments alone.
    if (!sourceRows.empty()) {
        if (auto replaced = database.replaceSourceSegments(stored.id, sourceRows); !replaced) {
            return replaced;
        }
    }
    if (!diarization.empty()) {
        if (auto replaced = database.replaceDiarizationSegments(stored.id, diarization); !replaced) {
            return replaced;
        }
    }
    return {};
}
