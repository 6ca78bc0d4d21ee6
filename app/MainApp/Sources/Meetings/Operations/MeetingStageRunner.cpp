#include "Meetings/Operations/MeetingStageRunner.h"

#include "Meetings/Database/MeetingsStore.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"

#include <ostream>

TALLYHOLLOW_LOG(stageRunnerLog, "MeetingStageRunner")

namespace {

using Kind = MeetingStageStatus::Kind;

// A stage whose service this build lacks cannot be started; say so once per attempt.
MeetingStageRunOutcome unavailable(std::string_view service)
{
    qCWarning(stageRunnerLog).noquote() << logging::Line("stage_service_unavailable").field("service", service);
    return MeetingStageRunOutcome::refused(MeetingStageRunRefusal::notRunnable);
}

}  // namespace

std::string_view toString(MeetingStageRunRefusal refusal)
{
    switch (refusal) {
    case MeetingStageRunRefusal::audioMissing:
        return "audioMissing";
    case MeetingStageRunRefusal::alreadyQueued:
        return "alreadyQueued";
    case MeetingStageRunRefusal::notRunnable:
        return "notRunnable";
    case MeetingStageRunRefusal::alreadyRunning:
        return "alreadyRunning";
    }
    return "notRunnable";
}

std::ostream& operator<<(std::ostream& os, MeetingStageRunRefusal refusal)
{
    return os << toString(refusal);
}

MeetingStageLadder MeetingStageRunner::ladder(const MeetingRecord& record, const MeetingStageRuntimes& runtime) const
{
    const MeetingStageInputs inputs = record.stageInputs();
    return MeetingStageState::ladder(inputs, depthProvider ? depthProvider() : ProcessingDepth::protocolFull, runtime);
}

bool MeetingStageRunner::canRun(MeetingStage stage, const MeetingRecord& record) const
{
    const auto status = ladder(record, {}).status(stage);
    if (!status) {
        return false;
    }
    switch (status->kind()) {
    case Kind::done:
    case Kind::running:
    case Kind::waiting:
    case Kind::off:
    case Kind::expired:
        return false;
    case Kind::failed:
    case Kind::available:
    case Kind::stale:
        // The recording is only ever run again as a retried import, as `run` decides.
        return (stage != MeetingStage::recording || record.importIncomplete) && hasService(stage);
    case Kind::held:
        return stage != MeetingStage::recording && !(status->hold() && status->hold()->kind() == ProcessingHold::Kind::vaultLocked)
            && releaseHold;
    }
    return false;
}

bool MeetingStageRunner::hasService(MeetingStage stage) const
{
    switch (stage) {
    case MeetingStage::recording:
        return bool(retryImport);
    case MeetingStage::transcript:
        return bool(reprocess);
    case MeetingStage::speakers:
        return bool(startSpeakerReview);
    case MeetingStage::protocolDoc:
        return bool(startProtocolRegeneration);
    }
    return false;
}

MeetingStageRunOutcome MeetingStageRunner::run(MeetingStage stage, const MeetingRecord& record,
                                               const MeetingStageRuntimes& runtime) const
{
    const auto notRunnable = MeetingStageRunOutcome::refused(MeetingStageRunRefusal::notRunnable);
    const auto status = ladder(record, runtime).status(stage);
    if (!status) {
        return notRunnable;
    }
    switch (status->kind()) {
    case Kind::done:
    case Kind::running:
    case Kind::waiting:
    case Kind::off:
    case Kind::expired:
        return notRunnable;
    case Kind::held:
        if (stage == MeetingStage::recording) {
            return notRunnable;
        }
        if (!releaseHold) {
            return unavailable("releaseHold");
        }
        return releaseHold(record.slug) ? MeetingStageRunOutcome {MeetingStageRunOutcome::Kind::started} : notRunnable;
    case Kind::failed:
    case Kind::available:
    case Kind::stale:
        break;
    }
    switch (stage) {
    case MeetingStage::recording:
        if (!record.importIncomplete) {
            return notRunnable;
        }
        if (!retryImport) {
            return unavailable("retryImport");
        }
        return retryImport(record.slug) ? MeetingStageRunOutcome {MeetingStageRunOutcome::Kind::started} : notRunnable;
    case MeetingStage::transcript: {
        if (!reprocess) {
            return unavailable("reprocess");
        }
        if (const auto refused = reprocess(record)) {
            return MeetingStageRunOutcome::refused(*refused == MeetingReprocessRefusal::audioMissing
                                                       ? MeetingStageRunRefusal::audioMissing
                                                       : MeetingStageRunRefusal::alreadyQueued);
        }
        if (clearProtocolRegenerationFailure) {
            clearProtocolRegenerationFailure(record.slug);
        }
        return {MeetingStageRunOutcome::Kind::started};
    }
    case MeetingStage::speakers:
        if (namesWaitingJob(record.slug)) {
            return {MeetingStageRunOutcome::Kind::started};
        }
        if (!startSpeakerReview) {
            return unavailable("speakerRepair");
        }
        startSpeakerReview(record.slug);
        return {MeetingStageRunOutcome::Kind::speakerReviewStarted};
    case MeetingStage::protocolDoc:
        if (!startProtocolRegeneration) {
            return unavailable("protocolRegeneration");
        }
        return startProtocolRegeneration(record.slug)
            ? MeetingStageRunOutcome {MeetingStageRunOutcome::Kind::started}
            : MeetingStageRunOutcome::refused(MeetingStageRunRefusal::alreadyRunning);
    }
    return notRunnable;
}

MeetingStageRunOutcome MeetingStageRunner::resume(const MeetingRecord& record) const
{
    const auto headline = ladder(record, {}).headline();
    if (!headline) {
        return MeetingStageRunOutcome::refused(MeetingStageRunRefusal::notRunnable);
    }
    return run(headline->stage, record, {});
}

QCoro::Task<> MeetingStageRunner::resume(std::string slug, MeetingsStore& store, NotificationBus* notifications) const
{
    co_await store.ensureLoaded();
    const auto record = store.record(slug);
    if (!record) {
        qCCritical(stageRunnerLog).noquote() << logging::Line("continue_processing_unknown_meeting");
        co_return;
    }
    const MeetingStageRunOutcome outcome = resume(*record);
    switch (outcome.kind) {
    case MeetingStageRunOutcome::Kind::speakerReviewStarted:
        if (notifications) {
            notifications->post(AppNotificationName::showSpeakerNaming);
        }
        break;
    case MeetingStageRunOutcome::Kind::started:
        break;
    case MeetingStageRunOutcome::Kind::refused:
        qCCritical(stageRunnerLog).noquote()
            << logging::Line("continue_processing_refused").field("reason", toString(outcome.refusal));
        break;
    }
}
