#include "Meetings/SpeakerRepair/MeetingSpeakerRepairService.h"

#include "ASR/TranscribingEngine.h"
#include "Cleanup/TranscriptManualCorrectionReconciler.h"
#include "Cleanup/TranscriptTurnRenderer.h"
#include "Diarization/DiarizationProvider.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/SpeakerRepair/SpeakerProfileRepair.h"
#include "Meetings/SpeakerRepair/SpeakerRepairLog.h"
#include "Meetings/SpeakerRepair/SpeakerRepairRules.h"
#include "Meetings/SpeakerRepair/SpeakerTrackAnalysis.h"
#include "Naming/ConfirmedNames.h"
#include "Naming/SpeakerNamingPayload.h"
#include "Pipeline/Queue/PipelineQueueSettings.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/UndoManager.h"
#include "Support/WorkerThreads.h"
#include "Vault/VaultKeyProvider.h"


#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <utility>

Q_LOGGING_CATEGORY(speakerRepairLog, "com.tallyhollow.MeetingSpeakerRepairService")

namespace {

using Self = QPointer<MeetingSpeakerRepairService>;

constexpr std::string_view meetingGone = "This meeting is no longer available.";
const QString editSpeakers = QStringLiteral("Edit Speakers");

jsonenc::Timestamp now()
{
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// The repair row with the meeting's key, read with the rest of the queue.
std::expected<std::optional<SpeakerProfileRepairRow>, std::string> repairRow(MeetingsDatabase& database,
                                                                              const std::string& key)
{
    auto rows = database.pendingSpeakerProfileRepairs();
    if (!rows) {
        return std::unexpected(rows.error().userMessage());
    }
    const auto found = std::ranges::find(*rows, key, &SpeakerProfileRepairRow::id);
    return found == rows->end() ? std::nullopt : std::optional(*found);
}

// The names of the voices in `before` that `after` no longer holds.
std::set<std::string> removedNames(const std::vector<StoredSpeaker>& before, const std::vector<StoredSpeaker>& after)
{
    std::set<std::string> removed;
    for (const StoredSpeaker& voice : before) {
        removed.insert(voice.name);
    }
    for (const StoredSpeaker& voice : after) {
        removed.erase(voice.name);
    }
    return removed;
}

SpeakerRepairPhase::Kind kindOf(const MeetingSpeakerRepairPhase& phase)
{
    using K = SpeakerRepairPhase::Kind;
    static constexpr K kinds[] = {K::idle,   K::loadingExisting, K::review, K::chooseLegacyProfile, K::chooseCorrectionPolicy,
                                  K::saving, K::saved,           K::failed};
    return kinds[phase.value.index()];
}

SpeakerRepairProposal proposal(const MeetingSpeakerRepairDraft& draft, const std::map<std::string, std::string>& mapping,
                               const std::string& micName, bool diarizeMic)
{
    auto proposed = SpeakerRepairRules::proposedTurns(draft, mapping, micName, diarizeMic);
    // With no manual correction to carry over, the reconciled turns are the proposed ones: they
    // move there instead of being copied (a long meeting has thousands).
    if (std::ranges::none_of(draft.existingCorrections, [](const TranscriptCorrectionRow& correction) {
            return correction.origin == TranscriptCorrectionOrigin::manual;
        })) {
        return {{}, {std::move(proposed), {}, false}};
    }
    auto reconciled = TranscriptManualCorrectionReconciler::reconcile(draft.existingTurns, draft.existingCorrections,
                                                                      proposed, {});
    return {std::move(proposed), std::move(reconciled)};
}

MeetingSpeakerRepairPhase reviewOf(MeetingSpeakerRepairDraft draft)
{
    return {MeetingSpeakerRepairPhase::Review {std::move(draft)}};
}

MeetingSpeakerRepairPhase failedWith(std::string message)
{
    return {MeetingSpeakerRepairPhase::Failed {std::move(message)}};
}

}  // namespace

const MeetingSpeakerRepairDraft* MeetingSpeakerRepairPhase::draft() const
{
    if (const auto* review = as<Review>()) {
        return &review->draft;
    }
    if (const auto* legacy = as<ChooseLegacyProfile>()) {
        return &legacy->draft;
    }
    if (const auto* corrections = as<ChooseCorrectionPolicy>()) {
        return &corrections->pending.draft;
    }
    return nullptr;
}

std::string userMessage(SpeakerRepairError error)
{
    switch (error) {
    case SpeakerRepairError::audioUnavailable:
        return "The original recording is unavailable. You can still rename existing speakers.";
    case SpeakerRepairError::transcriptionUnavailable:
        return "This older meeting needs transcription again, but no transcription engine is available.";
    case SpeakerRepairError::profilePayloadInvalid:
        return "Couldn't prepare the saved voice update. Try again.";
    case SpeakerRepairError::profileUpdateFailed:
        return "The transcript was saved, but the saved voice still needs an update.";
    }
    return {};
}

std::string speakerRepairKey(const std::string& slug)
{
    return "speaker-repair|" + slug;
}

// --- Construction and state ------------------------------------------------------------------------

MeetingSpeakerRepairService::MeetingSpeakerRepairService(Dependencies dependencies, QObject* parent)
    : SpeakerReviewRepairing(parent), m_deps(std::move(dependencies)), m_namingStore(m_deps.database, std::nullopt)
{
    if (!m_deps.playback) {
        m_deps.playback = std::make_shared<SpeakerRepairPlayback>(m_deps.database, m_deps.outputDirProvider);
    }
    // One short read at start-up, so the meeting views know at once which meetings need a voice sample.
    if (auto slugs = m_deps.database->meetingSlugsNeedingSpeakerEvidence()) {
        m_profileNeedsNewEvidence = std::move(*slugs);
    }
    [](Self self) -> QCoro::Task<> {
        if (self) {
            auto awaited1 = self->retryPendingProfileRepairs();
            co_await std::move(awaited1);
        }
    }(this);
}

MeetingSpeakerRepairService::~MeetingSpeakerRepairService()
{
    for (auto& [slug, task] : m_activeTasks) {
        task.cancel.cancel();
    }
    // Waiters of a pass that will never finish now: each sees the service gone and ends.
    resumeWaiters();
}

const MeetingSpeakerRepairPhase& MeetingSpeakerRepairService::repairPhase(const std::string& slug) const
{
    static const MeetingSpeakerRepairPhase idle;
    const auto found = m_phases.find(slug);
    return found == m_phases.end() ? idle : found->second;
}

std::optional<SpeakerReviewAudio> MeetingSpeakerRepairService::reviewAudio(const std::string& slug) const
{
    const auto found = m_reviewAudio.find(slug);
    return found == m_reviewAudio.end() ? std::nullopt : std::optional(found->second);
}

void MeetingSpeakerRepairService::setPhase(const std::string& slug, MeetingSpeakerRepairPhase phase)
{
    m_phases[slug] = std::move(phase);
    announceChange();
}

void MeetingSpeakerRepairService::setWarning(const std::string& slug, bool on)
{
    const bool changedSet = on ? m_profileRepairWarnings.insert(slug).second : m_profileRepairWarnings.erase(slug) > 0;
    if (changedSet) {
        announceChange();
    }
}

void MeetingSpeakerRepairService::setNeedsEvidence(const std::string& slug, bool on)
{
    const bool changedSet = on ? m_profileNeedsNewEvidence.insert(slug).second : m_profileNeedsNewEvidence.erase(slug) > 0;
    if (changedSet) {
        announceChange();
    }
}

void MeetingSpeakerRepairService::setReviewAudio(const std::string& slug, std::optional<SpeakerReviewAudio> audio)
{
    const auto current = reviewAudio(slug);
    if (current == audio) {
        return;
    }
    if (audio) {
        m_reviewAudio[slug] = *audio;
    } else {
        m_reviewAudio.erase(slug);
    }
    announceChange();
}

void MeetingSpeakerRepairService::announceChange()
{
    if (m_changeBatches > 0) {
        m_changePending = true;
        return;
    }
    Q_EMIT changed();
}

MeetingSpeakerRepairService::ChangeBatch::ChangeBatch(MeetingSpeakerRepairService& service) : m_service(&service)
{
    ++service.m_changeBatches;
}

MeetingSpeakerRepairService::ChangeBatch::~ChangeBatch()
{
    if (!m_service || --m_service->m_changeBatches > 0 || !std::exchange(m_service->m_changePending, false)) {
        return;
    }
    Q_EMIT m_service->changed();
}

MeetingSpeakerRepairService::ActiveTask& MeetingSpeakerRepairService::beginTask(const std::string& slug)
{
    ActiveTask& task = m_activeTasks[slug];
    task = ActiveTask {++m_nextTaskID, CancellationToken {}};
    return task;
}

bool MeetingSpeakerRepairService::ownsTask(const std::string& slug, std::uint64_t id) const
{
    const auto found = m_activeTasks.find(slug);
    return found != m_activeTasks.end() && found->second.id == id;
}

void MeetingSpeakerRepairService::endTask(const std::string& slug, std::uint64_t id)
{
    if (ownsTask(slug, id)) {
        m_activeTasks.erase(slug);
    }
}

void MeetingSpeakerRepairService::postChanged(const std::string& slug)
{
    if (!m_deps.notificationCenter) {
        return;
    }
    m_deps.notificationCenter->post(AppNotificationName::meetingTranscriptDidChange,
                                    {{QStringLiteral("slug"), QString::fromStdString(slug)}});
    m_deps.notificationCenter->post(AppNotificationName::meetingsDidChange);
}

std::shared_ptr<SpeakerMatcher> MeetingSpeakerRepairService::matcher(const std::string& workspaceID) const
{
    return m_deps.speakerMatcherFactory ? m_deps.speakerMatcherFactory(WorkspaceID {workspaceID}) : nullptr;
}

// --- The sheet's view ------------------------------------------------------------------------------

bool MeetingSpeakerRepairService::hasProfileRepairWarning(const std::string& slug) const
{
    return m_profileRepairWarnings.contains(slug);
}

bool MeetingSpeakerRepairService::needsNewEvidence(const std::string& slug) const
{
    return m_profileNeedsNewEvidence.contains(slug);
}

SpeakerRepairPhase MeetingSpeakerRepairService::phase(const std::string& slug) const
{
    const MeetingSpeakerRepairPhase& current = repairPhase(slug);
    SpeakerRepairPhase out;
    out.kind = kindOf(current);
    if (const auto* legacy = current.as<MeetingSpeakerRepairPhase::ChooseLegacyProfile>()) {
        out.legacyNames = legacy->names;
    } else if (const auto* corrections = current.as<MeetingSpeakerRepairPhase::ChooseCorrectionPolicy>()) {
        out.affectedCount = corrections->affectedCount;
    } else if (const auto* failed = current.as<MeetingSpeakerRepairPhase::Failed>()) {
        out.message = failed->message;
    } else if (const auto* review = current.as<MeetingSpeakerRepairPhase::Review>()) {
        const SpeakerNamingData& data = review->draft.namingData;
        for (const auto& [key, name] : data.mapping) {
            std::string shown = name;
            if (data.draftNames) {
                if (const auto typed = data.draftNames->find(key); typed != data.draftNames->end() && !typed->second.empty()) {
                    shown = typed->second;
                }
            }
            const auto seconds = data.speakingTimes.find(key);
            out.speakers.push_back({key, shown, seconds == data.speakingTimes.end() ? 0 : seconds->second});
        }
        out.captureEvidenceJSON = review->draft.meeting.captureEvidenceJSON;
        out.namingData = data;
        out.manualOnly = review->draft.manualOnly;
        out.needsRetranscription = review->draft.sourceSegments.empty();
        out.retranscribed = review->draft.retranscribedLegacyMeeting;
        out.knownSpeakerNames = review->draft.knownSpeakerNames;
    }
    return out;
}

std::optional<SpeakerReviewAudioNotice> MeetingSpeakerRepairService::reviewAudioNotice(const std::string& slug) const
{
    const auto audio = reviewAudio(slug);
    if (!audio) {
        return std::nullopt;
    }
    const auto notice = SpeakerReviewAudioPresentation::notice(*audio);
    if (!notice) {
        return std::nullopt;
    }
    SpeakerReviewAudioNotice out {notice->message};
    if (notice->action) {
        out.action = *notice->action == SpeakerReviewAudioPresentation::Action::download
                         ? SpeakerReviewAudioNotice::Action::download
                         : SpeakerReviewAudioNotice::Action::recheck;
    }
    return out;
}

// --- Starting and leaving a review -----------------------------------------------------------------

void MeetingSpeakerRepairService::startReview(const std::string& slug)
{
    if (m_activeTasks.contains(slug)) {
        return;
    }
    // Decrypted copies never outlive their draft: a fresh load replaces it.
    cleanupTemporaryAudio(repairPhase(slug));
    setPhase(slug, {MeetingSpeakerRepairPhase::LoadingExisting {}});
    const ActiveTask& task = beginTask(slug);
    load(this, slug, task.id, task.cancel);
}

QCoro::Task<> MeetingSpeakerRepairService::load(Self self, std::string slug, std::uint64_t id, CancellationToken cancel)
{
    if (!self) {
        co_return;
    }
    // A long meeting's rows come back shared: a task resumes with a copy of its worker's result,
    // and the GUI thread must not copy thousands of rows (none: the meeting is gone).
    struct Rows {
        std::shared_ptr<RepairSnapshot> snapshot;
    };
    using Loaded = std::expected<Rows, std::string>;
    auto database = self->m_deps.database;
    auto awaited2 = awaitOnWorker([database, slug]() -> Loaded {
        auto meeting = database->meetingBySlug(slug);
        if (!meeting) {
            return std::unexpected(meeting.error().userMessage());
        }
        if (!*meeting) {
            return Rows {};
        }
        auto snapshot = std::make_shared<RepairSnapshot>(RepairSnapshot {std::move(**meeting), {}, {}, {}, {}, {}, {}});
        const std::string& id = snapshot->meeting.id;
        auto artifacts = database->artifacts(id);
        if (!artifacts) {
            return std::unexpected(artifacts.error().userMessage());
        }
        auto turns = database->turns(id);
        if (!turns) {
            return std::unexpected(turns.error().userMessage());
        }
        auto corrections = database->corrections(id);
        if (!corrections) {
            return std::unexpected(corrections.error().userMessage());
        }
        auto sources = database->sourceSegments(id);
        if (!sources) {
            return std::unexpected(sources.error().userMessage());
        }
        auto diarization = database->diarizationSegments(id);
        if (!diarization) {
            return std::unexpected(diarization.error().userMessage());
        }
        auto review = database->speakerReview(id);
        if (!review) {
            return std::unexpected(review.error().userMessage());
        }
        snapshot->artifacts = std::move(*artifacts);
        snapshot->turns = std::move(*turns);
        snapshot->corrections = std::move(*corrections);
        snapshot->sourceSegments = std::move(*sources);
        snapshot->diarizationSegments = std::move(*diarization);
        snapshot->review = std::move(*review);
        return Rows {std::move(snapshot)};
    });
    auto snapshot = co_await std::move(awaited2);
    if (!self) {
        co_return;
    }
    // A load cancelled and followed by a newer one leaves the newer one's phase alone.
    const auto superseded = [&] { return !self->ownsTask(slug, id) && self->m_activeTasks.contains(slug); };
    if (superseded()) {
        co_return;
    }
    if (!snapshot) {
        self->setPhase(slug, failedWith(snapshot.error()));
    } else if (!snapshot->snapshot) {
        self->setPhase(slug, failedWith(std::string(meetingGone)));
    } else if (cancel.isCancelled()) {
        self->setPhase(slug, {});
    } else {
        // The draft is made where the rows are: it takes them, and looks for the recordings on disk.
        auto voices = self->matcher(snapshot->snapshot->meeting.workspaceID);
        auto awaited3 = awaitOnWorker([store = self->m_namingStore, slug, rows = std::move(snapshot->snapshot),
                                       storeDir = self->m_deps.outputDirProvider(), voices] {
            auto draft = std::make_shared<MeetingSpeakerRepairDraft>(
                SpeakerRepairRules::existingDraft(std::move(*rows), storeDir, store.loadOptional(slug)));
            draft->knownSpeakerNames = voices ? voices->allSpeakerNames() : std::vector<std::string> {};
            return draft;
        });
        auto draft = co_await std::move(awaited3);
        if (!self || superseded()) {
            co_return;
        }
        if (cancel.isCancelled()) {
            self->setPhase(slug, {});
        } else {
            self->setPhase(slug, reviewOf(std::move(*draft)));
            self->planReviewAudio(slug, *self->repairPhase(slug).draft());
        }
    }
    self->endTask(slug, id);
}

void MeetingSpeakerRepairService::cancel(const std::string& slug)
{
    if (const auto found = m_activeTasks.find(slug); found != m_activeTasks.end()) {
        found->second.cancel.cancel();
        m_activeTasks.erase(found);
    }
    dismissSaved(slug);
}

void MeetingSpeakerRepairService::dismissSaved(const std::string& slug)
{
    m_undoManagers.erase(slug);
    cleanupTemporaryAudio(repairPhase(slug));
    forgetReviewAudio(slug);
    setPhase(slug, {});
}

void MeetingSpeakerRepairService::backToReview(const std::string& slug)
{
    if (const auto* legacy = repairPhase(slug).as<MeetingSpeakerRepairPhase::ChooseLegacyProfile>()) {
        setPhase(slug, reviewOf(legacy->draft));
    }
}

void MeetingSpeakerRepairService::cleanupTemporaryAudio(const MeetingSpeakerRepairPhase& phase)
{
    if (const auto* draft = phase.draft()) {
        SpeakerRepairAudio::discard(draft->preparedAudio);
    }
}

void MeetingSpeakerRepairService::saveReviewDraft(const std::string& slug, const std::map<std::string, std::string>& names)
{
    auto store = m_namingStore;
    [](SpeakerNamingStore store, std::string slug, std::map<std::string, std::string> names) -> QCoro::Task<> {
        auto awaited4 = awaitOnWorker([store, slug, names] {
            auto data = store.loadOptional(slug);
            if (data) {
                data->draftNames = names;
                (void)store.save(*data, slug);
            }
            return true;
        });
        co_await std::move(awaited4);
    }(std::move(store), slug, names);
}

// --- Review audio ------------------------------------------------------------------------------------

void MeetingSpeakerRepairService::planReviewAudio(const std::string& slug, const MeetingSpeakerRepairDraft& draft)
{
    std::vector<std::filesystem::path> sources;
    for (const auto& [key, seconds] : draft.namingData.speakingTimes) {
        if (const auto source = playbackSource(draft.namingData, key)) {
            if (std::ranges::find(sources, source->file) == sources.end()) {
                sources.push_back(source->file);
            }
        }
    }
    auto playback = m_deps.playback;
    const auto plan = SpeakerReviewAudio::plan(sources, draft.artifacts, m_deps.outputDirProvider(),
                                               [playback](const ArtifactRow& row) -> ResolvedAudio {
                                                   if (!row.destinationID || !row.remoteKey) {
                                                       return resolvedaudio::Unavailable {};
                                                   }
                                                   return playback->resolveExternal(row);
                                               });
    m_audioKinds[slug] = plan.kinds;
    if (plan.destinationName) {
        m_audioDestinationNames[slug] = *plan.destinationName;
    } else {
        m_audioDestinationNames.erase(slug);
    }
    if (m_audioTasks.contains(slug)) {
        setReviewAudio(slug, SpeakerReviewAudio {SpeakerReviewAudio::State::downloading});
        return;
    }
    setReviewAudio(slug, plan.audio);
    if (plan.autoDownload) {
        downloadReviewAudio(slug);
    }
}

void MeetingSpeakerRepairService::downloadReviewAudio(const std::string& slug)
{
    if (m_audioTasks.contains(slug)) {
        return;
    }
    const auto kinds = m_audioKinds.find(slug);
    if (kinds == m_audioKinds.end() || kinds->second.empty()) {
        return;
    }
    setReviewAudio(slug, SpeakerReviewAudio {SpeakerReviewAudio::State::downloading});
    const auto name = m_audioDestinationNames.find(slug);
    m_audioTasks.insert(slug);
    fetchReviewAudio(this, slug, kinds->second,
                     name == m_audioDestinationNames.end() ? std::nullopt : std::optional(name->second));
}

QCoro::Task<> MeetingSpeakerRepairService::fetchReviewAudio(Self self, std::string slug, std::set<ArtifactKind> kinds,
                                                           std::optional<std::string> destinationName)
{
    auto playback = self->m_deps.playback;
    auto awaited5 = playback->downloadBack(slug, kinds);
    auto fetched = co_await std::move(awaited5);
    if (!self) {
        co_return;
    }
    self->m_audioTasks.erase(slug);
    SpeakerReviewAudio state {SpeakerReviewAudio::State::ready};
    if (!fetched) {
        qCCritical(speakerRepairLog, "review_audio_download_failed: %s", fetched.error().userMessage().c_str());
        state = SpeakerReviewAudio::afterFailedDownload(fetched.error().offload, destinationName);
    }
    if (self->m_reviewAudio.contains(slug)) {
        self->setReviewAudio(slug, state);
    }
}

void MeetingSpeakerRepairService::refreshReviewAudio(const std::string& slug)
{
    if (!m_reviewAudio.contains(slug)) {
        return;
    }
    if (const auto* review = repairPhase(slug).as<MeetingSpeakerRepairPhase::Review>()) {
        const MeetingSpeakerRepairDraft draft = review->draft;
        planReviewAudio(slug, draft);
    }
}

void MeetingSpeakerRepairService::forgetReviewAudio(const std::string& slug)
{
    m_audioKinds.erase(slug);
    m_audioDestinationNames.erase(slug);
    setReviewAudio(slug, std::nullopt);
}

// --- Re-analysis ----------------------------------------------------------------------------------------

void MeetingSpeakerRepairService::reanalyze(const std::string& slug, SpeakerCountConstraint constraint,
                                            const std::map<std::string, std::string>& draftMapping)
{
    if (m_activeTasks.contains(slug)) {
        return;
    }
    const auto* review = repairPhase(slug).as<MeetingSpeakerRepairPhase::Review>();
    if (!review || review->draft.manualOnly) {
        return;
    }
    const MeetingSpeakerRepairDraft captured = review->draft;
    updateAnalysisStage(slug, captured, SpeakerAnalysisStage::preparingAudio);
    const ActiveTask& task = beginTask(slug);
    runReanalysis(this, slug, captured, constraint, draftMapping, task.id, task.cancel);
}

void MeetingSpeakerRepairService::stopReanalysis(const std::string& slug)
{
    const auto found = m_activeTasks.find(slug);
    if (found == m_activeTasks.end() || !repairPhase(slug).is<MeetingSpeakerRepairPhase::Review>()) {
        return;
    }
    found->second.cancel.cancel();
    m_activeTasks.erase(found);
}

void MeetingSpeakerRepairService::updateAnalysisStage(const std::string& slug, const MeetingSpeakerRepairDraft& draft,
                                                      SpeakerAnalysisStage stage)
{
    MeetingSpeakerRepairDraft updated = draft;
    updated.namingData.analysisState = SpeakerAnalysisState::analyzing(stage);
    updated.namingData.revision = QUuid::createUuid();
    setPhase(slug, reviewOf(std::move(updated)));
}

QCoro::Task<> MeetingSpeakerRepairService::runReanalysis(Self self, std::string slug, MeetingSpeakerRepairDraft captured,
                                                        SpeakerCountConstraint constraint,
                                                        std::map<std::string, std::string> draftMapping,
                                                        std::uint64_t id, CancellationToken cancel)
{
    if (!self) {
        co_return;
    }
    auto playback = self->m_deps.playback;
    std::optional<PreparedSpeakerRepairAudio> made;
    SpeakerRepairPlayback::Leases leases;

    // Whether the review this run belongs to is still on screen: a cancelled or restarted review
    // holds another draft (or none), and the run must not write over it.
    const auto stillOurs = [&] {
        if (!self) {
            return false;
        }
        const auto* review = self->repairPhase(slug).as<MeetingSpeakerRepairPhase::Review>();
        return review && review->draft.namingData.jobID == captured.namingData.jobID;
    };
    const auto finish = [&](std::optional<ReanalysisFailure> failure) {
        for (auto& lease : leases) {
            lease->release();
        }
        if (failure) {
            SpeakerRepairAudio::discard(made);
        }
        if (!stillOurs()) {
            if (!failure) {
                SpeakerRepairAudio::discard(made);
            }
            if (self) {
                self->endTask(slug, id);
            }
            return;
        }
        if (failure && failure->cancelled) {
            self->setPhase(slug, reviewOf(captured));
        } else if (failure) {
            MeetingSpeakerRepairDraft failed = captured;
            failed.namingData.analysisState = SpeakerAnalysisState::failed(
                SpeakerTrackAnalysis::failureMessage(*failure, captured.namingData.mapping.size()));
            failed.namingData.revision = QUuid::createUuid();
            self->setPhase(slug, reviewOf(std::move(failed)));
        }
        self->endTask(slug, id);
    };
    const auto cancelled = [&] { return cancel.isCancelled() || !self; };

    auto awaited6 = awaitOnWorker([playback, slug]() -> std::expected<SpeakerRepairPlayback::Leases, std::string> {
        auto kinds = playback->sourceKinds(slug);
        if (!kinds) {
            return std::unexpected(kinds.error().userMessage());
        }
        auto leases = playback->acquireAudio(slug, *kinds);
        if (!leases) {
            return std::unexpected(leases.error().userMessage());
        }
        return std::move(*leases);
    });
    auto acquired = co_await std::move(awaited6);
    if (acquired) {
        leases = std::move(*acquired);
    }
    if (cancelled()) {
        finish(ReanalysisFailure::cancellation());
        co_return;
    }
    if (!acquired) {
        finish(ReanalysisFailure {acquired.error()});
        co_return;
    }

    PreparedSpeakerRepairAudio audio;
    if (captured.preparedAudio) {
        audio = *captured.preparedAudio;
    } else {
        const auto sources = SpeakerRepairRules::resolveAudio(captured.artifacts, self->m_deps.outputDirProvider(), false);
        std::optional<VaultRootKey> key;
        if (self->m_deps.keyProvider) {
            key = self->m_deps.keyProvider->currentKey();
        }
        auto awaited7 = awaitOnWorker([sources, key, root = self->m_deps.scratchRoot, cancel] {
            return SpeakerRepairAudio::prepare(sources, key, root, cancel);
        });
        auto prepared = co_await std::move(awaited7);
        if (prepared) {
            made = *prepared;
            audio = *prepared;
        }
        if (cancelled()) {
            finish(ReanalysisFailure::cancellation());
            co_return;
        }
        if (!prepared) {
            finish(ReanalysisFailure {prepared.error()});
            co_return;
        }
    }

    std::shared_ptr<DiarizationProvider> diarizer = self->m_deps.diarizerFactory ? self->m_deps.diarizerFactory() : nullptr;
    if (!diarizer) {
        finish(ReanalysisFailure::from(DiarizationError::of(DiarizationError::Kind::notAvailable)));
        co_return;
    }
    auto awaited8 = diarizer->prepare(constraint);
    auto ready = co_await std::move(awaited8);
    if (cancelled()) {
        finish(ReanalysisFailure::cancellation());
        co_return;
    }
    if (!ready) {
        finish(ReanalysisFailure::from(ready.error()));
        co_return;
    }

    std::vector<TranscriptSourceSegmentRow> segments = captured.sourceSegments;
    bool retranscribed = captured.retranscribedLegacyMeeting;
    if (segments.empty()) {
        if (stillOurs()) {
            self->updateAnalysisStage(slug, captured, SpeakerAnalysisStage::transcribingRecording);
        }
        TranscribingEngine* engine = self->m_deps.transcriptionEngineProvider ? self->m_deps.transcriptionEngineProvider()
                                                                              : nullptr;
        if (!engine) {
            finish(ReanalysisFailure {userMessage(SpeakerRepairError::transcriptionUnavailable)});
            co_return;
        }
        auto awaited9 = engine->loadModel();
        co_await std::move(awaited9);
        if (cancelled()) {
            finish(ReanalysisFailure::cancellation());
            co_return;
        }
        if (engine->modelState() != EngineModelState::loaded) {
            finish(ReanalysisFailure {userMessage(SpeakerRepairError::transcriptionUnavailable)});
            co_return;
        }
        auto awaited10 = SpeakerTrackAnalysis::transcribeLegacy(*engine, audio, captured.meeting.id, cancel);
        auto transcribed = co_await std::move(awaited10);
        if (cancelled()) {
            finish(ReanalysisFailure::cancellation());
            co_return;
        }
        if (!transcribed) {
            finish(transcribed.error());
            co_return;
        }
        segments = std::move(*transcribed);
        retranscribed = true;
    }
    if (stillOurs()) {
        self->updateAnalysisStage(slug, captured, SpeakerAnalysisStage::analyzingVoices);
    }
    const bool micOnly = SpeakerRepairRules::micOnly(captured.meeting.captureEvidenceJSON);
    auto awaited11 = SpeakerTrackAnalysis::analyze(audio, constraint, diarizer, micOnly,
                                                      self ? self->m_deps.diarizeMicProvider : std::function<bool()> {},
                                                      cancel);
    auto run = co_await std::move(awaited11);
    if (cancelled()) {
        finish(ReanalysisFailure::cancellation());
        co_return;
    }
    if (!run) {
        finish(run.error());
        co_return;
    }
    if (!run->combined) {
        finish(ReanalysisFailure::from(DiarizationError::of(DiarizationError::Kind::notAvailable)));
        co_return;
    }

    // Saved-voice matches come from the voice store, read on a worker.
    std::map<std::string, std::string> matched;
    if (auto voices = self->matcher(captured.meeting.workspaceID); voices && run->combined->embeddings) {
        auto embeddings = *run->combined->embeddings;
        auto awaited12 = awaitOnWorker([voices, embeddings] {
            std::map<std::string, std::string> names;
            for (const auto& [key, match] : voices->matchVerbose(embeddings, {}, 3)) {
                names[key] = match.assignedName;
            }
            return names;
        });
        matched = co_await std::move(awaited12);
        if (cancelled()) {
            finish(ReanalysisFailure::cancellation());
            co_return;
        }
    }
    auto naming = SpeakerTrackAnalysis::makeNamingData(captured.meeting, *run, audio, captured.namingData, draftMapping,
                                                       [&matched](const auto&) { return matched; });
    naming.analysisState = SpeakerAnalysisState::succeeded(static_cast<std::int64_t>(captured.namingData.mapping.size()));

    if (stillOurs()) {
        MeetingSpeakerRepairDraft next = captured;
        next.sourceSegments = std::move(segments);
        next.run = std::move(*run);
        next.namingData = std::move(naming);
        next.preparedAudio = audio;
        next.retranscribedLegacyMeeting = retranscribed;
        self->setPhase(slug, reviewOf(std::move(next)));
        made.reset();  // the new draft owns it now
    }
    finish(std::nullopt);
}

// --- Saving ---------------------------------------------------------------------------------------------

// One save, from the request to its undo step. Every part that reads or writes (the voices, the
// new turns, the write, the naming clean-up, the queue's pass when it can run here, the read-back
// and the undo snapshots) happens in one worker job, so a save crosses to a worker and back once;
// the GUI thread only applies the outcome. Shared with the worker, never copied: a long meeting's
// rows are large.
struct MeetingSpeakerRepairService::SaveJob {
    using Entry = SaveEntry;
    enum class Stop { abandoned, legacyChoice, correctionChoice, failed, written };

    Entry entry = Entry::request;
    PendingMeetingSpeakerRepair pending;
    std::vector<TranscriptTurnRow> turns;  // the rows written, once decided
    std::vector<TranscriptCorrectionRow> corrections;
    std::string micName;
    bool diarizeMic = false;
    std::shared_ptr<MeetingsDatabase> database;
    std::shared_ptr<SpeakerMatcher> voices;
    std::shared_ptr<SpeakerMatcher> voicesAfter;
    std::optional<SpeakerNamingStore> namingStore;
    std::filesystem::path storeDir;
    std::function<std::expected<std::optional<SpeakerProfileRepairRow>, std::string>(const std::string&)> readBack;
    CancellationToken cancel;
    bool runsPass = false;  // no other pass is running, so this job's pass may run on the worker
    bool wantsUndo = false;

    Stop stop = Stop::failed;
    std::string failure;
    std::vector<std::string> legacyNames;
    std::int64_t manualCount = 0;
    bool needsNewEvidence = false;
    bool needsEvidenceBefore = false;
    std::vector<StoredSpeaker> voicesBefore;
    std::optional<SpeakerProfileRepairRow> repairBefore;
    SpeakerEditCommit edit;
    std::optional<std::vector<std::pair<std::string, bool>>> passWarnings;  // the pass's flags, when it ran here
    bool readBackFailed = false;
    UndoSnapshot target;
    UndoSnapshot inverse;
    RemovedVoices removedVoices;  // by the save's write and its queue pass
};

namespace {

// One queued update applied to the workspace's voices; the row goes once the voices hold it.
bool applyQueuedRepair(SpeakerMatcher& voices, MeetingsDatabase& database, const SpeakerProfileRepairPayload& payload,
                       const std::string& id)
{
    const auto enrollable = SpeakerProfileRepair::enrollableMapping(payload, voices.allSpeakerNames());
    (void)voices.updateDB(enrollable, payload.embeddings,
                          payload.authorities.value_or(std::map<std::string, SpeakerAuthorityRecord> {}),
                          payload.speakingTimes, payload.sourceMeetingSlug, payload.replaceClusterIDs,
                          payload.replaceLegacyBaseline, now());
    const auto stored = voices.loadDBOrNil().value_or(std::vector<StoredSpeaker> {});
    if (!SpeakerProfileRepair::applied(stored, payload, enrollable)) {
        return false;
    }
    return database.deleteSpeakerProfileRepair(id).has_value();
}

// A queue pass run on a worker, when every queued meeting is in `workspace` (whose voices are
// `voices`): the warning to set or clear per row, in order. None when a row's meeting is in
// another workspace: its voices are made on the GUI thread, so the pass runs there instead.
std::optional<std::vector<std::pair<std::string, bool>>> passWithin(MeetingsDatabase& database, Connection& connection,
                                                                   const std::string& workspace,
                                                                   const std::shared_ptr<SpeakerMatcher>& voices)
{
    std::vector<std::pair<std::string, bool>> warnings;
    auto rows = database.pendingSpeakerProfileRepairs();
    if (!rows) {
        return warnings;
    }
    struct Queued {
        const SpeakerProfileRepairRow* row;
        SpeakerProfileRepairPayload payload;
        std::expected<std::optional<WorkspaceID>, DatabaseError> meeting;  // the meeting's workspace, if it exists
    };
    std::vector<Queued> queued;
    for (const SpeakerProfileRepairRow& row : *rows) {
        auto payload = decodeProfileRepairPayload(row.payloadJSON);
        if (!payload) {
            continue;  // no slug can be read from it, so nothing to flag
        }
        // Only the workspace: the whole row would bring the meeting's transcript along.
        auto meeting = MeetingsDatabase::workspaceOfMeeting(connection, row.meetingID);
        if (meeting && *meeting && (*meeting)->rawValue != workspace) {
            return std::nullopt;
        }
        queued.push_back({&row, std::move(*payload), std::move(meeting)});
    }
    for (const Queued& item : queued) {
        const std::string& slug = item.payload.sourceMeetingSlug;
        if (!item.meeting) {
            warnings.emplace_back(slug, true);
        } else if (*item.meeting && voices && voices->persistsProfiles()) {
            warnings.emplace_back(slug, !applyQueuedRepair(*voices, database, item.payload, item.row->id));
        }
    }
    return warnings;
}

}  // namespace

void MeetingSpeakerRepairService::requestSave(const std::string& slug, const std::map<std::string, std::string>& mapping,
                                              const std::map<std::string, SpeakerAuthorityRecord>& authorities,
                                              UndoManager* undoManager)
{
    const auto* review = repairPhase(slug).as<MeetingSpeakerRepairPhase::Review>();
    if (!review || m_activeTasks.contains(slug)) {
        return;
    }
    if (undoManager) {
        m_undoManagers[slug] = undoManager;
    }
    // The phase becomes Saving at once, so its draft is taken rather than copied: a long
    // meeting's draft is large.
    MeetingSpeakerRepairDraft draft = std::move(std::get<MeetingSpeakerRepairPhase::Review>(m_phases.at(slug).value).draft);
    startSave(SaveEntry::request, {std::move(draft), mapping, authorities, {}, {}, {}, false});
}

void MeetingSpeakerRepairService::continueAfterLegacyChoice(const std::string& slug, bool replace)
{
    const auto found = m_phases.find(slug);
    if (found == m_phases.end() || m_activeTasks.contains(slug)) {
        return;
    }
    if (auto* legacy = std::get_if<MeetingSpeakerRepairPhase::ChooseLegacyProfile>(&found->second.value)) {
        PendingMeetingSpeakerRepair pending {std::move(legacy->draft), std::move(legacy->mapping),
                                             std::move(legacy->authorities), {}, {}, {}, replace};
        startSave(SaveEntry::afterLegacyChoice, std::move(pending));
    }
}

void MeetingSpeakerRepairService::continueAfterCorrectionChoice(const std::string& slug, bool useNewWording)
{
    const auto found = m_phases.find(slug);
    if (found == m_phases.end() || m_activeTasks.contains(slug)) {
        return;
    }
    if (auto* choice = std::get_if<MeetingSpeakerRepairPhase::ChooseCorrectionPolicy>(&found->second.value)) {
        startSave(useNewWording ? SaveEntry::keepNewWording : SaveEntry::keepExistingWording,
                  std::move(choice->pending));
    }
}

std::string MeetingSpeakerRepairService::micLabel() const
{
    return PipelineQueueSettingsPolicy::micLabel(m_deps.micNameProvider ? m_deps.micNameProvider() : std::string());
}

void MeetingSpeakerRepairService::startSave(SaveEntry entry, PendingMeetingSpeakerRepair pending)
{
    const std::string slug = pending.draft.slug;
    const std::string workspace = pending.draft.meeting.workspaceID;
    QPointer<UndoManager> undoManager;
    if (const auto found = m_undoManagers.find(slug); found != m_undoManagers.end()) {
        undoManager = found->second;
    }
    auto job = std::make_shared<SaveJob>();
    job->entry = entry;
    job->pending = std::move(pending);
    job->micName = micLabel();
    job->diarizeMic = m_deps.diarizeMicProvider && m_deps.diarizeMicProvider();
    job->database = m_deps.database;
    job->voices = matcher(workspace);
    job->voicesAfter = matcher(workspace);
    job->namingStore = m_namingStore;
    job->storeDir = m_deps.outputDirProvider();
    job->readBack = m_deps.readBackRepairRow;
    job->wantsUndo = undoManager != nullptr;
    setPhase(slug, {MeetingSpeakerRepairPhase::Saving {}});
    const ActiveTask& task = beginTask(slug);
    job->cancel = task.cancel;
    // While no other pass runs, the save's own pass runs in its job; requests made meanwhile wait
    // for the pass after it.
    job->runsPass = !m_queueRunning;
    if (job->runsPass) {
        m_queueRunning = true;
    }
    runSave(this, std::move(job), undoManager, task.id);
}

void MeetingSpeakerRepairService::saveOnWorker(SaveJob& job, Connection& connection)
{
    using Stop = SaveJob::Stop;
    using Entry = SaveJob::Entry;
    MeetingsDatabase& database = *job.database;
    PendingMeetingSpeakerRepair& pending = job.pending;
    MeetingSpeakerRepairDraft& draft = pending.draft;
    const std::string slug = draft.slug;
    const std::string key = speakerRepairKey(slug);
    const auto fail = [&job](std::string message) {
        job.stop = Stop::failed;
        job.failure = std::move(message);
    };

    // What the legacy question, the plan and the undo step compare against.
    job.voicesBefore = (job.voices ? job.voices->loadDBOrNil() : std::nullopt).value_or(std::vector<StoredSpeaker> {});
    if (job.entry == Entry::request || job.entry == Entry::afterLegacyChoice) {
        auto worked = proposal(draft, pending.mapping, job.micName, job.diarizeMic);
        if (job.entry == Entry::request) {
            if (job.cancel.isCancelled()) {
                job.stop = Stop::abandoned;
                return;
            }
            job.legacyNames = SpeakerProfileRepair::legacyNames(pending.mapping, job.voicesBefore);
            if (!job.legacyNames.empty()) {
                job.stop = Stop::legacyChoice;
                return;
            }
        }
        const auto manualCount = std::ranges::count(draft.existingCorrections, TranscriptCorrectionOrigin::manual,
                                                    &TranscriptCorrectionRow::origin);
        pending.proposedTurns = std::move(worked.proposed);
        if (worked.reconciled.retainedExisting && manualCount > 0) {
            pending.reconciledTurns = std::move(worked.reconciled.turns);
            pending.reconciledCorrections = std::move(worked.reconciled.corrections);
            job.manualCount = manualCount;
            job.stop = Stop::correctionChoice;
            return;
        }
        job.turns = std::move(worked.reconciled.turns);
        job.corrections = std::move(worked.reconciled.corrections);
    } else if (job.entry == Entry::keepNewWording) {
        job.turns = pending.proposedTurns;
    } else if (job.entry == Entry::keepExistingWording) {
        job.turns = SpeakerRepairRules::keepExistingWording(draft.existingTurns, pending.proposedTurns);
        job.corrections = draft.existingCorrections;
    }

    job.needsEvidenceBefore = database.speakerEvidenceNeedsRepair(slug).value_or(false);
    const bool persistent = job.voices && job.voices->persistsProfiles();
    const auto plan = SpeakerProfileRepair::planCommit(slug, pending.mapping, draft.namingData, draft.run.has_value(),
                                                       job.voicesBefore, job.needsEvidenceBefore);
    job.needsNewEvidence = plan.needsNewEvidence;
    const SpeakerProfileRepairPayload payload {plan.payloadMapping, draft.namingData.embeddings,
                                               draft.namingData.speakingTimes, slug, plan.replaceClusterIDs,
                                               pending.replaceLegacyBaseline, pending.authorities};
    const bool queues = persistent && !plan.replaceClusterIDs.empty();
    const jsonenc::Timestamp time = now();
    const auto payloadJSON = encodeProfileRepairPayload(payload);
    if (!payloadJSON) {
        return fail(userMessage(SpeakerRepairError::profilePayloadInvalid));
    }
    // The write takes the rows; they come back with it for the undo step.
    SpeakerEditCommit& edit = job.edit;
    edit.slug = slug;
    edit.transcript = TranscriptTurnRenderer::render(job.turns);
    edit.turns = std::move(job.turns);
    edit.corrections = std::move(job.corrections);
    if (queues) {
        edit.repair = SpeakerProfileRepairRow {key, draft.meeting.id, *payloadJSON, SpeakerProfileRepairStatus::pending,
                                               std::nullopt, time, time};
    }
    edit.speakerEvidenceNeedsRepair = plan.needsNewEvidence;
    // Made here rather than on a thread of their own: the rest of the job before the write takes
    // far less than starting a thread, and a fresh thread's memory is all first touches.
    if (draft.run) {
        edit.review = ConfirmedNames::speakerReview(draft.namingData, pending.mapping);
        edit.sourceSegments = std::move(draft.sourceSegments);  // back in the undo step, not copied
    }
    edit.replacesSourceSegments = draft.run.has_value();
    edit.diarizationSegments = SpeakerRepairRules::persistenceRows(draft.run, draft.meeting.id);
    edit.replacesDiarizationSegments = draft.run.has_value();
    edit.updatedAt = time;
    auto repairBefore = repairRow(database, key);
    if (!repairBefore) {
        return fail(repairBefore.error());
    }
    job.repairBefore = std::move(*repairBefore);
    auto state = database.replaceTranscriptAndEnqueueProfileRepair(edit);
    if (!state) {
        return fail(state.error().userMessage());
    }
    if (!state->has_value()) {
        return fail(std::string(meetingGone));
    }
    job.stop = Stop::written;

    // The naming kept for later is settled by this save; its working audio goes with it.
    if (const auto data = job.namingStore->loadOptional(slug)) {
        const SpeakerNamingStore tidy(job.database, job.storeDir);
        const auto cleanup = tidy.cleanupSidecarFiles(
            data->storedAudio, data->jobID.toString(QUuid::WithoutBraces).toUpper().toStdString(), slug);
        if (!cleanup.keepSession && job.namingStore->database()) {
            (void)database.deleteNamingSessionUnlessCleanup(slug);
        }
    }
    if (job.runsPass) {
        job.passWarnings = passWithin(database, connection, draft.meeting.workspaceID, job.voices);
    }
    if (job.passWarnings) {
        finishSaveOnWorker(job);
    }
}

void MeetingSpeakerRepairService::finishSaveOnWorker(SaveJob& job)
{
    MeetingSpeakerRepairDraft& draft = job.pending.draft;
    const std::string key = speakerRepairKey(draft.slug);
    auto voicesAfter = job.voicesAfter ? job.voicesAfter->loadDBOrNil() : std::nullopt;
    auto repair = job.readBack ? job.readBack(key) : repairRow(*job.database, key);
    if (!repair) {
        job.readBackFailed = true;
    } else if (job.wantsUndo) {
        // The commit's rows are not needed after this, so the steps take them. Only a save with a
        // new analysis replaced the segments and review records, so only its steps carry them.
        SpeakerEditCommit& edit = job.edit;
        const bool rerun = draft.run.has_value();
        const auto analysed = [rerun](auto& rows) {
            return rerun ? std::optional(std::move(rows)) : std::nullopt;
        };
        const WorkspaceID workspace {draft.meeting.workspaceID};
        job.inverse = std::make_shared<const SpeakerRepairUndoSnapshot>(SpeakerRepairUndoSnapshot {
            std::move(edit.transcript),
            std::move(edit.turns),
            std::move(edit.corrections),
            SpeakerUndoPersistence {*repair, job.needsNewEvidence,
                                    rerun && edit.review ? std::optional(std::move(*edit.review)) : std::nullopt,
                                    analysed(edit.sourceSegments), analysed(edit.diarizationSegments)},
            voicesAfter.value_or(std::vector<StoredSpeaker> {}),
            workspace});
        job.target = std::make_shared<const SpeakerRepairUndoSnapshot>(SpeakerRepairUndoSnapshot {
            draft.meeting.transcriptMD ? std::move(*draft.meeting.transcriptMD) : TranscriptTurnRenderer::render(draft.existingTurns),
            std::move(draft.existingTurns),
            std::move(draft.existingCorrections),
            SpeakerUndoPersistence {job.repairBefore, job.needsEvidenceBefore, analysed(draft.existingReview),
                                    analysed(draft.existingSourceSegments), analysed(draft.existingDiarizationSegments)},
            job.voicesBefore,
            workspace});
        job.removedVoices = removedNames(job.voicesBefore, job.inverse->profiles);
    }
    SpeakerRepairAudio::discard(draft.preparedAudio);
}

QCoro::Task<> MeetingSpeakerRepairService::runSave(Self self, std::shared_ptr<SaveJob> job,
                                                  QPointer<UndoManager> undoManager, std::uint64_t id)
{
    using Stop = SaveJob::Stop;
    const std::string slug = job->pending.draft.slug;
    // The job runs on the database's own queue, so its reads and writes run there directly
    // instead of each handing over to that queue's thread and waiting to be woken again.
    auto awaited13 = job->database->queue().readAsync([job](Connection& connection) {
        saveOnWorker(*job, connection);
        return true;
    });
    co_await awaited13;
    if (!self) {
        co_return;
    }
    // Gives the queue back when this job held it: requests made meanwhile get a pass of their own.
    const auto releaseQueue = [&] {
        if (!job->runsPass) {
            return;
        }
        if (self->m_queueCompleted < self->m_queueRequested) {
            self->drainQueue();
        } else {
            self->m_queueRunning = false;
        }
    };
    if (job->stop == Stop::written || job->stop == Stop::failed) {
        self->m_undoManagers.erase(slug);
    }
    switch (job->stop) {
    case Stop::abandoned:
        releaseQueue();
        co_return;
    case Stop::legacyChoice:
        releaseQueue();
        self->endTask(slug, id);
        self->setPhase(slug, {MeetingSpeakerRepairPhase::ChooseLegacyProfile {
                                 std::move(job->pending.draft), std::move(job->pending.mapping),
                                 std::move(job->pending.authorities), std::move(job->legacyNames)}});
        co_return;
    case Stop::correctionChoice:
        releaseQueue();
        self->endTask(slug, id);
        self->setPhase(slug, {MeetingSpeakerRepairPhase::ChooseCorrectionPolicy {std::move(job->pending), job->manualCount}});
        co_return;
    case Stop::failed:
        releaseQueue();
        self->setPhase(slug, failedWith(std::move(job->failure)));
        self->endTask(slug, id);
        co_return;
    case Stop::written:
        break;
    }

    // Every view of the service redraws on each change: the save's outcome goes out as one.
    std::optional<ChangeBatch> batch;
    if (job->passWarnings) {
        batch.emplace(*self);
        for (const auto& [flagged, on] : *job->passWarnings) {
            self->setWarning(flagged, on);
        }
        self->finishPass(self->m_queueCompleted);
        releaseQueue();
    } else {
        // Another pass was running, or a queued meeting is in another workspace.
        if (job->runsPass) {
            self->m_queueRunning = false;
        }
        auto awaited14 = self->retryPendingProfileRepairs();
        co_await std::move(awaited14);
        if (!self) {
            co_return;
        }
        auto awaited15 = job->database->queue().readAsync([job](Connection&) {
            finishSaveOnWorker(*job);
            return true;
        });
        co_await awaited15;
        if (!self) {
            co_return;
        }
        batch.emplace(*self);
    }
    self->setNeedsEvidence(slug, job->needsNewEvidence);
    if (job->readBackFailed) {
        // The meeting is saved; only the undo step cannot be built without the row's state.
        qCWarning(speakerRepairLog, "speaker_repair_undo_unavailable: the queued update could not be read back");
    } else if (undoManager && job->target) {
        self->registerUndo(slug, std::move(job->target), std::move(job->inverse), std::move(job->removedVoices),
                           *undoManager);
    }
    // What is left of a long meeting's rows is freed off the GUI thread.
    QThreadPool::globalInstance()->start([rows = std::move(job)]() mutable { rows.reset(); });
    self->setPhase(slug, {MeetingSpeakerRepairPhase::Saved {}});
    batch.reset();
    self->postChanged(slug);
    self->endTask(slug, id);
}

// --- Undo ---------------------------------------------------------------------------------------------------

void MeetingSpeakerRepairService::registerUndo(const std::string& slug, UndoSnapshot target, UndoSnapshot inverse,
                                               RemovedVoices removed, UndoManager& undoManager)
{
    // Each run restores `target` and, once written, files the opposite step where the manager
    // would have put it had the restore been immediate.
    struct Step {
        std::string slug;
        UndoSnapshot target;
        UndoSnapshot inverse;
        RemovedVoices removed;
        void operator()(MeetingSpeakerRepairService& service, UndoManager::Filing filing) const
        {
            applyUndoSnapshot(&service, slug, target, inverse, removed,
                              [filing, slug = slug, &service](UndoSnapshot nextTarget, UndoSnapshot nextInverse,
                                                              RemovedVoices nextRemoved) {
                                  filing.registerUndo(&service, Step {slug, std::move(nextTarget), std::move(nextInverse),
                                                                      std::move(nextRemoved)});
                              });
        }
    };
    undoManager.registerUndo(this, Step {slug, std::move(target), std::move(inverse), std::move(removed)});
    undoManager.setActionName(editSpeakers);
}

QCoro::Task<> MeetingSpeakerRepairService::applyUndoSnapshot(
    Self self, std::string slug, UndoSnapshot target, UndoSnapshot inverse, RemovedVoices removed,
    std::function<void(UndoSnapshot, UndoSnapshot, RemovedVoices)> file)
{
    if (!self) {
        co_return;
    }
    auto voices = self->matcher(target->workspaceID.rawValue);
    auto database = self->m_deps.database;
    enum class Outcome { written, voicesFailed, meetingFailed };
    struct Restore {
        Outcome outcome = Outcome::written;
        RemovedVoices removed;  // by this restore
    };
    // On the database's queue, as a save is.
    auto awaited19 = database->queue().readAsync(
        [voices, database, slug, target, inverse, removed = std::move(removed)](Connection& connection) -> Restore {
            const auto context = [] {
                return SpeakerProfileWriteContext {{}, std::nullopt, {}, now(), std::nullopt};
            };
            Restore restore;
            std::optional<std::vector<StoredSpeaker>> current;
            if (voices) {
                current = voices->loadDBOrNil();
                if (!current) {
                    return {Outcome::voicesFailed, {}};
                }
                // Only this meeting's share goes back; other changes made since stay.
                auto restored = SpeakerProfileRepair::restoredVoices(*current, target->profiles, inverse->profiles, slug);
                auto writing = context();
                for (StoredSpeaker& voice : restored) {
                    if (!voice.personID || !removed.contains(voice.name)) {
                        continue;
                    }
                    // Its person became a tombstone when the voice went, and a tombstone never
                    // lives again: the voice gets a new person on the basis the old one had.
                    auto basis = MeetingsDatabase::tombstoneBasis(connection, *voice.personID);
                    if (basis && *basis) {
                        writing.authorities[voice.name] = std::move(**basis);
                        voice.personID.reset();
                    }
                }
                restore.removed = removedNames(*current, restored);
                if (!voices->replaceDBSnapshot(restored, writing)) {
                    return {Outcome::voicesFailed, {}};
                }
            }
            // Both lent from the snapshot, which the next undo or redo writes again.
            const TranscriptReplacementView replacement {target->transcript, target->turns, target->corrections};
            auto written = database->replaceTranscriptAndSetProfileRepair(slug, replacement, speakerRepairKey(slug),
                                                                          target->speakerState, now());
            if (!written || !*written) {
                if (voices && current) {
                    (void)voices->replaceDBSnapshot(*current, context());
                }
                return {Outcome::meetingFailed, {}};
            }
            return restore;
        });
    Restore restore = co_await awaited19;
    if (!self) {
        co_return;
    }
    if (restore.outcome != Outcome::written) {
        qCWarning(speakerRepairLog, "speaker_repair_undo_failed stage=%s",
                  restore.outcome == Outcome::voicesFailed ? "voices" : "meeting");
        self->setWarning(slug, true);
        co_return;
    }
    {
        const ChangeBatch batch(*self);
        self->setWarning(slug, target->speakerState.repair.has_value());
        self->setNeedsEvidence(slug, target->speakerState.needsNewEvidence);
    }
    self->postChanged(slug);
    file(std::move(inverse), std::move(target), std::move(restore.removed));
}

// --- The saved-voice queue ---------------------------------------------------------------------------

void MeetingSpeakerRepairService::retryProfileUpdate(const std::string&)
{
    [](Self self) -> QCoro::Task<> {
        if (self) {
            auto awaited20 = self->retryPendingProfileRepairs();
            co_await std::move(awaited20);
        }
    }(this);
}

QCoro::Task<> MeetingSpeakerRepairService::retryPendingProfileRepairs()
{
    Self self(this);
    const std::uint64_t ticket = ++m_queueRequested;
    if (m_queueRunning) {
        struct PassFinished {
            MeetingSpeakerRepairService* service;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> waiter) { service->m_passWaiters.push_back(waiter); }
            void await_resume() const noexcept {}
        };
        while (self && self->m_queueCompleted < ticket) {
            co_await PassFinished {self.data()};
        }
        co_return;
    }
    auto awaited21 = drainQueue();
    co_await std::move(awaited21);
}

QCoro::Task<> MeetingSpeakerRepairService::drainQueue()
{
    Self self(this);
    m_queueRunning = true;
    while (self && self->m_queueCompleted < self->m_queueRequested) {
        const std::uint64_t upTo = self->m_queueRequested;
        auto awaited22 = runQueuePass(self);
        co_await std::move(awaited22);
        if (!self) {
            co_return;
        }
        self->finishPass(upTo);
    }
    if (self) {
        self->m_queueRunning = false;
    }
}

void MeetingSpeakerRepairService::finishPass(std::uint64_t upTo)
{
    m_queueCompleted = upTo;
    resumeWaiters();
    Q_EMIT queuePassFinished();
}

void MeetingSpeakerRepairService::resumeWaiters()
{
    // Queued on the application, not on the service: a resume queued on a service destroyed
    // before it ran would be dropped, leaving its waiter (and whatever awaits it) suspended.
    for (const std::coroutine_handle<> waiter : std::exchange(m_passWaiters, {})) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
}

QCoro::Task<> MeetingSpeakerRepairService::runQueuePass(Self self)
{
    auto database = self->m_deps.database;
    auto awaited23 = awaitOnWorker([database] { return database->pendingSpeakerProfileRepairs(); });
    auto rows = co_await std::move(awaited23);
    if (!self || !rows) {
        co_return;
    }
    for (const SpeakerProfileRepairRow& row : *rows) {
        const auto payload = decodeProfileRepairPayload(row.payloadJSON);
        if (!payload) {
            continue;  // no slug can be read from it, so nothing to flag
        }
        const std::string slug = payload->sourceMeetingSlug;
        auto awaited24 = awaitOnWorker([database, id = row.meetingID] { return database->meetingByID(id); });
        auto meeting = co_await std::move(awaited24);
        if (!self) {
            co_return;
        }
        if (!meeting) {
            self->setWarning(slug, true);
            continue;
        }
        if (!*meeting) {
            continue;
        }
        auto voices = self->matcher((*meeting)->workspaceID);
        if (!voices || !voices->persistsProfiles()) {
            continue;
        }
        auto awaited25 = awaitOnWorker([voices, database, payload = *payload, id = row.id] {
            return applyQueuedRepair(*voices, *database, payload, id);
        });
        const bool applied = co_await std::move(awaited25);
        if (!self) {
            co_return;
        }
        self->setWarning(slug, !applied);
    }
}
