#include "App/MeetingOperationsComposition.h"

#include "App/SpeakerMatcherFactory.h"
#include "ASR/EngineController.h"
#include "Diarization/BrookDiarizerFactory.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Operations/MeetingMoveService.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "Meetings/Operations/MeetingStageRunner.h"
#include "Meetings/Operations/WorkspaceRemoval.h"
#include "Meetings/SpeakerRepair/SpeakerRepairComposition.h"
#include "Meetings/Transcript/MeetingTranscriptService.h"
#include "Naming/Voices/VoicePseudonymizer.h"
#include "Offload/Engine/OffloadComposition.h"
#include "Ops/OpsDatabase.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Pipeline/Reprocess/MeetingReprocessService.h"
#include "Settings/Store/AppSettings.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "UI/ToastCenter.h"

#include <algorithm>

MeetingOperations makeMeetingOperations(const MeetingOperationsWiring& wiring)
{
    AppSettings& settings = wiring.settings;
    PipelineController& pipeline = wiring.pipeline;
    NotificationBus& notifications = wiring.notifications;
    MeetingOperations built;
    // The meetings the queue still works on: jobs neither done nor failed.
    const auto unfinishedJobs = [&pipeline] {
        std::vector<PipelineJob> jobs;
        if (const PipelineQueue* queue = pipeline.queue()) {
            for (const PipelineJob& job : queue->jobs()) {
                if (!isTerminal(job.state)) {
                    jobs.push_back(job);
                }
            }
        }
        return jobs;
    };
    built.moves = std::make_unique<MeetingMoveService>(
        wiring.meetingsDB,
        [unfinishedJobs] {
            std::set<std::string> slugs;
            for (const PipelineJob& job : unfinishedJobs()) {
                if (job.namingSlug) {
                    slugs.insert(*job.namingSlug);
                }
            }
            return slugs;
        },
        &notifications);
    built.workspaceRemoval = std::make_unique<WorkspaceRemovalService>(
        wiring.meetingsDB, [&settings] { return settings.storeDir(); },
        [unfinishedJobs] {
            std::map<WorkspaceID, std::int64_t> counts;
            for (const PipelineJob& job : unfinishedJobs()) {
                if (job.workspaceID) {
                    ++counts[*job.workspaceID];
                }
            }
            return counts;
        },
        MeetingPurge::removeFile, wiring.opsDB, &notifications);

    built.speakerRepair = makeSpeakerRepairService(
        settings, wiring.meetingsDB, wiring.engines, wiring.diarizers, wiring.keys,
        AppSpeakerMatcherFactory::make(settings, wiring.meetingsDB, wiring.pseudonyms), notifications,
        wiring.offload ? wiring.offload->speakerPlayback : nullptr);
    built.stageRunner = std::make_unique<MeetingStageRunner>();
    MeetingStageRunner* runner = built.stageRunner.get();
    runner->startSpeakerReview = [repair = built.speakerRepair](const std::string& slug) { repair->startReview(slug); };
    runner->nameWaitingSpeakers = [&pipeline, &notifications, select = wiring.selectNamingJob](const std::string& slug) {
        PipelineQueue* queue = pipeline.queue();
        if (!queue) {
            return false;
        }
        const auto waiting = queue->pendingSpeakerNamingJobs();
        const auto job = std::ranges::find(waiting, std::optional(slug), &PipelineJob::namingSlug);
        if (job == waiting.end() || !queue->naming() || !queue->naming()->namingData(job->id)) {
            return false;
        }
        select(job->id);
        notifications.post(AppNotificationName::showSpeakerNaming,
                             {{AppNotificationKey::origin, QStringLiteral("user")}});
        return true;
    };
    runner->depthProvider = [&settings] { return settings.processingDepth(); };
    runner->startProtocolRegeneration = [transcripts = &wiring.transcriptService](const std::string& slug) {
        return transcripts->startProtocolRegeneration(slug);
    };
    runner->clearProtocolRegenerationFailure = [transcripts = &wiring.transcriptService](const std::string& slug) {
        transcripts->clearProtocolRegenerationFailure(slug);
    };
    runner->releaseHold = [&pipeline](const std::string& slug) {
        PipelineQueue* queue = pipeline.queue();
        if (!queue) {
            return false;
        }
        for (const PipelineJob& job : queue->heldJobs()) {
            if (job.namingSlug == slug) {
                return queue->writeUpNow(job.id);
            }
        }
        return false;
    };
    notifications.observe(AppNotificationName::continueMeetingProcessing, &wiring.context,
                          [runner, meetings = &wiring.meetings, &notifications](const NotificationUserInfo& info) {
                              const QString slug = info.value(QStringLiteral("meetingSlug"));
                              if (!slug.isEmpty()) {
                                  runner->resume(slug.toStdString(), *meetings, &notifications);
                              }
                          });
    return built;
}

std::unique_ptr<MeetingReprocessService> makeMeetingReprocessing(const MeetingReprocessWiring& wiring)
{
    AppSettings& settings = wiring.settings;
    PipelineController& pipeline = wiring.pipeline;
    MeetingReprocessService::Dependencies deps;
    deps.database = wiring.meetingsDB;
    deps.outputDir = [&settings] { return settings.storeDir(); };
    deps.enqueue = [&pipeline, meetings = &wiring.meetings](PipelineJob job) {
        if (!pipeline.queue() || !pipeline.queue()->hasEngine()) {
            pipeline.rebuild();
        }
        if (PipelineQueue* queue = pipeline.queue()) {
            queue->enqueue(std::move(job));
        }
        meetings->refresh();
    };
    deps.activeSlugs = [&pipeline] {
        std::set<std::string> slugs;
        if (const PipelineQueue* queue = pipeline.queue()) {
            for (const PipelineJob& job : queue->jobs()) {
                if (job.state != JobState::done && job.state != JobState::error && job.namingSlug) {
                    slugs.insert(*job.namingSlug);
                }
            }
        }
        return slugs;
    };
    deps.onFailure = [toasts = &wiring.toasts](const std::string& text) {
        toasts->show(QString::fromStdString(text));
    };
    if (wiring.offload) {
        deps.acquireAudio = [playback = wiring.offload->playback](std::string slug, std::vector<ArtifactKind> kinds)
            -> QCoro::Task<std::expected<MeetingReprocessService::Leases, std::string>> {
            auto acquiring = playback.acquireAudio(std::move(slug), std::set<ArtifactKind>(kinds.begin(), kinds.end()));
            auto acquired = co_await std::move(acquiring);
            if (!acquired) co_return std::unexpected(acquired.error().userMessage());
            // Each file's lease, held by the job for as long as it reads it.
            MeetingReprocessService::Leases leases;
            for (const auto& lease : *acquired) leases.push_back(std::make_unique<AudioFileUse::Lease>(lease->url()));
            co_return leases;
        };
    }
    auto reprocess = std::make_unique<MeetingReprocessService>(std::move(deps));
    wiring.stageRunner.reprocess = [service = reprocess.get()](const MeetingRecord& record) { return service->reprocess(record); };
    return reprocess;
}
