#include "Naming/SpeakerNamingSession.h"

#include "Cleanup/TranscriptStructure.h"
#include "Diarization/DiarizationProcess.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Naming/ConfirmedNames.h"
#include "Naming/DraftNameCarryOver.h"
#include "Naming/RecognitionOutcome.h"
#include "Naming/RecognitionStatsLog.h"
#include "Naming/Voices/SpeakerPseudonym.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"

#include <QCoro/QCoroFuture>

#include <algorithm>

TALLYHOLLOW_LOG(lcSession, "SpeakerNamingSession")

namespace {

const std::string transcriptUnavailable = "Transcript unavailable. Try again.";
const std::string namesNotSaved = "Couldn't save speaker names. Try again.";
const std::string reviewNotSaved = "Couldn't save speaker review. Try again.";
const std::string skipWithoutTranscript = "Transcript unavailable. Transcribe this recording again.";
const std::string notPersisted = "Late re-confirm unavailable. Naming data could not be persisted";
// A failed store write of saved voices is told to the user, not passed over.
const std::string voicesNotUpdated = "Saved voices could not be updated";
const std::string noTranscriptSegments = "This recording has no saved transcript segments, so the re-run's speaker "
                                         "changes could not be applied to the transcript";

bool isBlank(const std::string& text)
{
    return std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c) != 0; });
}

std::shared_ptr<const DiarizationResult> resultOf(const std::vector<SpeakerNamingData::Segment>& segments,
                                                  std::map<std::string, double> speakingTimes = {},
                                                  std::map<std::string, std::string> names = {})
{
    auto result = std::make_shared<DiarizationResult>();
    for (const auto& segment : segments) {
        result->segments.push_back({segment.start, segment.end, segment.speaker});
    }
    result->speakingTimes = std::move(speakingTimes);
    result->autoNames = std::move(names);
    return result;
}

std::vector<SpeakerNamingData::Segment> segmentsOf(const std::shared_ptr<const DiarizationResult>& result)
{
    std::vector<SpeakerNamingData::Segment> segments;
    if (result) {
        for (const auto& segment : result->segments) {
            segments.push_back({segment.start, segment.end, segment.speaker});
        }
    }
    return segments;
}

// The per-track turns of a run, as the pipeline keeps them; none when neither track has any.
std::optional<SpeakerNamingData::TrackDiarization> trackDiarizationOf(const DiarizationRun& run)
{
    SpeakerNamingData::TrackDiarization tracks {segmentsOf(run.app), segmentsOf(run.mic)};
    if (tracks.app.empty() && tracks.mic.empty()) {
        return std::nullopt;
    }
    return tracks;
}

// Decrypted copies of sealed working audio made for one run; gone, last made first, when the run ends.
class ScratchCopies {
public:
    ScratchCopies() = default;
    ScratchCopies(const ScratchCopies&) = delete;
    ScratchCopies& operator=(const ScratchCopies&) = delete;
    ~ScratchCopies()
    {
        for (auto file = m_files.rbegin(); file != m_files.rend(); ++file) {
            RecordingStore::discard(*file);
        }
    }
    void add(std::filesystem::path file) { m_files.push_back(std::move(file)); }

private:
    std::vector<std::filesystem::path> m_files;
};

// The file itself when plain; a scratch copy, kept in `scratch`, when sealed.
QCoro::Task<std::expected<std::filesystem::path, RecordingStoreError>> readableFile(std::filesystem::path file,
                                                                                    std::optional<VaultRootKey> key,
                                                                                    CancellationToken cancel,
                                                                                    ScratchCopies* scratch)
{
    if (!RecordingStore::looksSealed(file)) {
        co_return file;
    }
    auto copying = RecordingStore::materialise(file, std::move(key), cancel);
    auto copy = co_await std::move(copying);
    if (!copy) {
        co_return std::unexpected(copy.error());
    }
    scratch->add(*copy);
    co_return *copy;
}

std::string notAvailableMessage()
{
    return DiarizationError::of(DiarizationError::Kind::notAvailable).userMessage();
}

}  // namespace

std::string shortJobID(const QUuid& jobID)
{
    return jobID.toString(QUuid::WithoutBraces).left(8).toLower().toStdString();
}

SpeakerNamingSession::SpeakerNamingSession(PipelineQueue* queue, const SpeakerNamingSessionServices& services,
                                           Extras extras)
    : m_queue(queue)
    , m_store(services.meetings, services.outputDir)
    , m_matcherFactory(services.matcherFactory)
    , m_extras(std::move(extras))
    , m_diarizeMicTrack(services.diarizeMicTrack)
    , m_diarizationFactory(services.diarizationFactory)
    , m_diarizationFactoryWithMode(services.diarizationFactoryWithMode)
{
}

SpeakerNamingSession::~SpeakerNamingSession()
{
    for (auto& [jobID, cancel] : m_reanalyses) {
        cancel.cancel();
    }
}

VoiceTimestamp SpeakerNamingSession::now() const
{
    return m_extras.clock ? m_extras.clock()
                          : std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

std::optional<SpeakerNamingData> SpeakerNamingSession::namingData(const QUuid& jobID) const
{
    const auto found = m_data.find(jobID);
    return found == m_data.end() ? std::nullopt : std::optional(found->second);
}

QCoro::Task<bool> SpeakerNamingSession::hasSavedNamingData(std::string slug)
{
    co_return m_store.load(slug).has_value();
}

void SpeakerNamingSession::saveNamingData(const SpeakerNamingData& data, const std::string& slug)
{
    const auto saved = m_store.save(data, slug);
    if (!saved) {
        qCCritical(lcSession).noquote() << "Failed to save naming data:" << QString::fromStdString(saved.error().description());
        if (m_queue) {
            m_queue->addWarning(data.jobID, notPersisted);
        }
    }
}

void SpeakerNamingSession::holdForNaming(SpeakerNamingData data, std::map<std::string, std::string> suggested,
                                         std::map<std::string, std::vector<TopCandidate>> topCandidates)
{
    const QUuid jobID = data.jobID;
    m_suggested[jobID] = std::move(suggested);
    m_topCandidates[jobID] = std::move(topCandidates);
    m_data[jobID] = std::move(data);
    Q_EMIT namingDataChanged();
}

void SpeakerNamingSession::forget(const QUuid& jobID)
{
    const bool had = m_data.erase(jobID) > 0;
    m_suggested.erase(jobID);
    m_topCandidates.erase(jobID);
    if (had) {
        Q_EMIT namingDataChanged();
    }
}

void SpeakerNamingSession::setReviewError(const QUuid& jobID, std::optional<std::string> text)
{
    const auto found = m_reviewSaveErrors.find(jobID);
    if (!text) {
        if (found != m_reviewSaveErrors.end()) {
            m_reviewSaveErrors.erase(found);
            Q_EMIT reviewSaveErrorsChanged();
        }
        return;
    }
    if (found == m_reviewSaveErrors.end() || found->second != *text) {
        m_reviewSaveErrors[jobID] = std::move(*text);
        Q_EMIT reviewSaveErrorsChanged();
    }
}

void SpeakerNamingSession::removeNamingData(const QUuid& jobID, const std::optional<std::string>& slug)
{
    // A re-analysis of a job that leaves naming has nothing left to publish to.
    if (const auto running = m_reanalyses.find(jobID); running != m_reanalyses.end()) {
        CancellationToken cancel = running->second;
        m_reanalyses.erase(running);
        cancel.cancel();
    }
    const auto data = namingData(jobID);
    const auto stored = data ? data->storedAudio : std::map<std::string, std::filesystem::path> {};
    const auto cleanup =
        m_store.cleanupSidecarFiles(stored, jobID.toString(QUuid::WithoutBraces).toUpper().toStdString(), slug);
    if (m_queue) {
        m_queue->workingAudioSettled(jobID, cleanup.settled());
    }
    forget(jobID);
    if (slug && !cleanup.keepSession && m_store.database()) {
        (void)m_store.database()->deleteNamingSessionUnlessCleanup(*slug);
    }
}

void SpeakerNamingSession::applyStoredTracks(const QUuid& jobID, const std::string& slug,
                                             const RecordingStoreIngested& stored)
{
    const auto found = m_data.find(jobID);
    if (found == m_data.end()) {
        return;
    }
    SpeakerNamingData& data = found->second;
    data.storedAudio.clear();
    const auto folder = m_store.outputDir().value_or(std::filesystem::path {});
    for (const auto& file : stored.files) {
        data.storedAudio.insert_or_assign(std::string(toString(file.kind)), folder / file.relPath);
    }
    if (const auto mix = data.storedAudio.find("mix16k"); mix != data.storedAudio.end()) {
        data.audioPath = mix->second;
    }
    data.revision = QUuid::createUuid();
    saveNamingData(data, slug);
    Q_EMIT namingDataChanged();
}

bool SpeakerNamingSession::restore(const QUuid& jobID, const std::string& slug)
{
    auto data = m_store.load(slug);
    if (!data) {
        return false;
    }
    // An analysis saved as running ended with the process that ran it.
    if (data->analysisState.kind == SpeakerAnalysisState::Kind::analyzing) {
        data->analysisState = SpeakerAnalysisState::idle();
    }
    m_data[jobID] = std::move(*data);
    Q_EMIT namingDataChanged();
    return true;
}

void SpeakerNamingSession::cleanupStalePending(const std::vector<PipelineJob>& pendingJobs, double maxAge)
{
    const auto current = now();
    for (const PipelineJob& job : pendingJobs) {
        const double waited = std::chrono::duration<double>(current - job.enqueuedAt).count();
        // Exactly the limit is not stale yet.
        if (waited > maxAge) {
            qCInfo(lcSession).noquote() << "Auto-resolving stale pending naming for" << logging::redacted.data();
            continueWithCurrentNames(job.id, job.namingSlug);
        }
    }
}

void SpeakerNamingSession::saveDraftNames(const QUuid& jobID, std::map<std::string, std::string> names)
{
    const auto found = m_data.find(jobID);
    if (found == m_data.end() || !m_queue) {
        return;
    }
    const auto job = m_queue->job(jobID);
    if (!job || !job->namingSlug) {
        return;
    }
    // The same revision: a new one would reset the open dialog on every keystroke.
    found->second.draftNames = std::move(names);
    saveNamingData(found->second, *job->namingSlug);
    Q_EMIT namingDataChanged();
}

void SpeakerNamingSession::recordRecognition(const std::map<std::string, std::string>& suggested,
                                             const std::map<std::string, std::string>& userMapping,
                                             const std::map<std::string, std::vector<TopCandidate>>& topCandidates,
                                             const QUuid& jobID, const std::string& title,
                                             std::optional<RecognitionAction> forcedAction)
{
    auto events = RecognitionOutcome::events(suggested, userMapping, topCandidates, jobID, title, forcedAction, now());
    qCInfo(lcSession).noquote() << QString::fromStdString(RecognitionOutcome::summaryLine(events));
    const auto job = m_queue ? m_queue->job(jobID) : std::nullopt;
    if (m_extras.statsLog && job && job->workspaceID) {
        m_extras.statsLog->append(std::move(events), *job->workspaceID);
    }
}

void SpeakerNamingSession::recordOutcome(const QUuid& jobID, const SpeakerNamingData& data,
                                         const std::optional<std::map<std::string, std::string>>& userMapping)
{
    const auto suggested = m_suggested.find(jobID);
    const auto candidates = m_topCandidates.find(jobID);
    auto events = RecognitionOutcome::events(suggested != m_suggested.end() ? suggested->second : data.mapping, userMapping,
                                             candidates != m_topCandidates.end() ? candidates->second
                                                                                 : std::map<std::string, std::vector<TopCandidate>> {},
                                             jobID, data.meetingTitle, std::nullopt, now());
    qCInfo(lcSession).noquote() << QString::fromStdString(RecognitionOutcome::summaryLine(events));
    const auto job = m_queue ? m_queue->job(jobID) : std::nullopt;
    if (m_extras.statsLog && job && job->workspaceID) {
        m_extras.statsLog->append(std::move(events), *job->workspaceID);
    }
}

QCoro::Task<void> SpeakerNamingSession::completeSpeakerNaming(QUuid jobID, SpeakerNamingResult result)
{
    const auto data = namingData(jobID);
    if (!data) {
        co_return;
    }
    const auto job = m_queue ? m_queue->job(jobID) : std::nullopt;
    const std::optional<std::string> slug = job ? job->namingSlug : std::nullopt;
    switch (result.kind) {
    case SpeakerNamingResult::Kind::confirmed: {
        auto confirming = confirm(jobID, std::move(result.confirmation));
        co_await std::move(confirming);
        co_return;
    }
    case SpeakerNamingResult::Kind::skipped: {
        recordOutcome(jobID, *data, std::nullopt);
        auto continuing = continueWithCurrentNames(jobID, slug);
        co_await std::move(continuing);
        co_return;
    }
    case SpeakerNamingResult::Kind::reanalyze: {
        if (m_reanalyses.contains(jobID)) {
            co_return;
        }
        const CancellationToken cancel;
        m_reanalyses.emplace(jobID, cancel);
        // Runs on by itself; the answer is given once it has started.
        reanalyse(jobID, result.speakerCount, std::move(result.draftMapping), cancel);
        co_return;
    }
    case SpeakerNamingResult::Kind::cancelReanalysis:
        if (const auto running = m_reanalyses.find(jobID); running != m_reanalyses.end()) {
            CancellationToken cancel = running->second;
            m_reanalyses.erase(running);
            cancel.cancel();
        }
        co_return;
    }
}

QCoro::Task<void> SpeakerNamingSession::reanalyse(QUuid jobID, SpeakerCountConstraint speakerCount,
                                                  std::map<std::string, std::string> draftMapping,
                                                  CancellationToken cancel)
{
    QPointer<SpeakerNamingSession> self(this);
    auto analysing = lateDiarization(jobID, speakerCount, std::move(draftMapping), cancel);
    co_await std::move(analysing);
    if (self && isCurrentReanalysis(jobID, cancel)) {
        m_reanalyses.erase(jobID);
    }
}

bool SpeakerNamingSession::isCurrentReanalysis(const QUuid& jobID, const CancellationToken& cancel) const
{
    const auto running = m_reanalyses.find(jobID);
    return running != m_reanalyses.end() && running->second == cancel;
}

void SpeakerNamingSession::publish(SpeakerNamingData data, const std::string& slug)
{
    data.revision = QUuid::createUuid();
    saveNamingData(data, slug);
    const QUuid jobID = data.jobID;
    m_data.insert_or_assign(jobID, std::move(data));
    Q_EMIT namingDataChanged();
}

std::shared_ptr<DiarizationProvider> SpeakerNamingSession::resolveLateDiarizer() const
{
    // The recommended engine whenever it can be asked for, whatever ran first.
    if (m_diarizationFactoryWithMode) {
        if (auto offline = m_diarizationFactoryWithMode(DiarizerMode::offline)) {
            return offline;
        }
    }
    return m_diarizationFactory ? m_diarizationFactory() : nullptr;
}

QCoro::Task<void> SpeakerNamingSession::lateDiarization(QUuid jobID, SpeakerCountConstraint speakerCount,
                                                        std::map<std::string, std::string> draftMapping,
                                                        CancellationToken cancel)
{
    QPointer<SpeakerNamingSession> self(this);
    const auto prior = namingData(jobID);
    const auto job = m_queue ? m_queue->job(jobID) : std::nullopt;
    const auto outputDir = m_store.outputDir();
    if (!m_queue || !prior || !job || !m_diarizationFactory || !job->namingSlug || !outputDir) {
        qCCritical(lcSession).noquote() << "Cannot re-diarize: missing data or configuration";
        co_return;
    }
    const std::string slug = *job->namingSlug;
    const RecordingStore store(*outputDir, m_extras.keyProvider);
    const auto diarizer = resolveLateDiarizer();

    SpeakerNamingData analysing = *prior;
    analysing.analysisState = SpeakerAnalysisState::analyzing(SpeakerAnalysisStage::analyzingVoices);
    // The names the request carries are part of the draft from now on: a failed or stopped
    // analysis, or a restart while it runs, gives them back.
    if (!draftMapping.empty()) {
        auto typed = analysing.draftNames.value_or(std::map<std::string, std::string> {});
        for (const auto& [label, name] : draftMapping) {
            typed.insert_or_assign(label, name);
        }
        analysing.draftNames = std::move(typed);
    }
    publish(analysing, slug);
    m_queue->announce(AppNotificationName::showSpeakerNaming);
    m_queue->updateJobState(jobID, JobState::diarizing);
    m_queue->startElapsedTimer();

    LateRun run = std::unexpected(LateRunFailure {false, notAvailableMessage()});
    if (diarizer) {
        auto running = runLateDiarization(diarizer, store, slug, job->micDelay, analysing, speakerCount, cancel);
        run = co_await std::move(running);
    }
    if (!self || !m_queue) {
        co_return;
    }
    // A job that left naming meanwhile (confirmed, kept for later, cancelled) gets nothing back,
    // and a re-analysis asked for after this one was cancelled publishes for itself.
    const bool superseded = m_reanalyses.contains(jobID) && !isCurrentReanalysis(jobID, cancel);
    if (!m_data.contains(jobID) || !m_queue->job(jobID) || superseded) {
        qCInfo(lcSession).noquote() << QString::fromStdString("Late re-diarization result dropped for " + shortJobID(jobID));
        // The ticker this analysis started, unless a processing pass has taken it over.
        if (!superseded && !m_queue->isProcessing()) {
            m_queue->stopElapsedTimer();
        }
        co_return;
    }

    if (run && !run->combined) {
        run = std::unexpected(LateRunFailure {false, notAvailableMessage()});
    }
    if (run) {
        m_queue->setDiarizationRun(*run, jobID);
        auto built = buildNamingData(jobID, job->meetingTitle, *run->combined, *prior, draftMapping);
        if (!built) {
            qCCritical(lcSession).noquote() << "Late re-diarization produced no embeddings";
            run = std::unexpected(LateRunFailure {false, notAvailableMessage()});
        } else {
            m_queue->stopElapsedTimer();
            built->data.analysisState = SpeakerAnalysisState::succeeded(std::int64_t(prior->mapping.size()));
            built->data.trackDiarization = trackDiarizationOf(*run);
            // Recognition outcomes compare the user's names with what was suggested for these speakers.
            m_suggested.insert_or_assign(jobID, std::move(built->suggested));
            m_topCandidates.insert_or_assign(jobID, std::move(built->topCandidates));
            const auto names = built->data.mapping;
            publish(std::move(built->data), slug);
            rewriteTranscriptFromLateRun(*run, names, prior->isDualSource, jobID);
            m_queue->setNamingMetadata(jobID, std::nullopt, diarizer->engineMode());
            m_queue->updateJobState(jobID, JobState::speakerNamingPending);
            m_queue->announce(AppNotificationName::showSpeakerNaming);
            co_return;
        }
    }

    // The prior speakers come back: unchanged after a stop (an unfinished analysis as idle), with
    // the failure's sentence otherwise, and with the names typed so far (the payload's draft,
    // which the dialog may have changed meanwhile).
    SpeakerNamingData restored = *prior;
    restored.draftNames = m_data.at(jobID).draftNames;
    if (run.error().cancelled) {
        if (restored.analysisState.kind == SpeakerAnalysisState::Kind::analyzing) {
            restored.analysisState = SpeakerAnalysisState::idle();
        }
    } else {
        qCCritical(lcSession).noquote() << QString::fromStdString("Late re-diarization failed: " + run.error().message);
        restored.analysisState = SpeakerAnalysisState::failed(run.error().message);
    }
    publish(std::move(restored), slug);
    m_queue->stopElapsedTimer();
    m_queue->updateJobState(jobID, JobState::speakerNamingPending);
    m_queue->announce(AppNotificationName::showSpeakerNaming);
}

QCoro::Task<SpeakerNamingSession::LateRun> SpeakerNamingSession::runLateDiarization(
    std::shared_ptr<DiarizationProvider> diarizer, RecordingStore store, std::string slug, double micDelay,
    SpeakerNamingData data, SpeakerCountConstraint speakerCount, CancellationToken cancel)
{
    QPointer<SpeakerNamingSession> self(this);
    const auto storeFailure = [](const RecordingStoreError& error) {
        return LateRunFailure {error.kind == RecordingStoreError::Kind::cancelled, error.userMessage()};
    };
    const auto diarizerFailure = [](const DiarizerFailure& failure) {
        return LateRunFailure {isCancellation(failure), userMessage(failure)};
    };
    const auto recordings = store.recordingsDir();
    const auto key = store.currentKey();
    // Declared before the files it holds are used: discarded after the diarizer is done.
    ScratchCopies scratch;

    if (data.isDualSource) {
        const auto appStored = data.storedAudio.find("app16k");
        const auto micStored = data.storedAudio.find("mic16k");
        const auto appPath = appStored != data.storedAudio.end() ? appStored->second : recordings / (slug + "_app_16k.wav");
        const auto micPath = micStored != data.storedAudio.end() ? micStored->second : recordings / (slug + "_mic_16k.wav");
        auto appReading = readableFile(appPath, key, cancel, &scratch);
        const auto app = co_await std::move(appReading);
        if (!app) {
            co_return std::unexpected(storeFailure(app.error()));
        }
        auto micReading = readableFile(micPath, key, cancel, &scratch);
        const auto mic = co_await std::move(micReading);
        if (!mic) {
            co_return std::unexpected(storeFailure(mic.error()));
        }
        if (!self || !m_queue || !m_extras.diarizeTwoTracks) {
            co_return std::unexpected(LateRunFailure {false, notAvailableMessage()});
        }
        SpeakerNamingSession::TwoTrackRequest request;
        request.jobID = data.jobID;
        request.title = data.meetingTitle;
        request.micDelay = micDelay;
        request.speakerCount = speakerCount;
        auto running = m_extras.diarizeTwoTracks(diarizer, *app, *mic, std::move(request), cancel);
        auto dual = co_await std::move(running);
        if (!dual) {
            co_return std::unexpected(diarizerFailure(dual.error()));
        }
        co_return *dual;
    }

    const auto file = data.audioPath.value_or(recordings / (slug + "_16k.wav"));
    // A microphone alone is one person unless the microphone is split into speakers.
    const bool onePerson = data.singleSourceTrack == TranscriptSourceTrack::mic && !m_diarizeMicTrack;
    auto reading = readableFile(file, key, cancel, &scratch);
    const auto readable = co_await std::move(reading);
    if (!readable) {
        co_return std::unexpected(storeFailure(readable.error()));
    }
    const auto count = onePerson ? SpeakerCountConstraint::exactTotal(1) : speakerCount;
    auto running = diarizer->run(*readable, count, data.meetingTitle, cancel);
    auto result = co_await std::move(running);
    if (!result) {
        co_return std::unexpected(diarizerFailure(result.error()));
    }
    DiarizationRun single;
    single.combined = std::make_shared<const DiarizationResult>(
        onePerson ? DiarizationProcess::collapseToSingleSpeaker(*result) : std::move(*result));
    co_return single;
}

std::optional<SpeakerNamingSession::LateNaming> SpeakerNamingSession::buildNamingData(
    const QUuid& jobID, const std::string& title, const DiarizationResult& diarization, const SpeakerNamingData& prior,
    const std::map<std::string, std::string>& draftMapping) const
{
    if (!diarization.embeddings || !m_queue) {
        return std::nullopt;
    }
    const auto job = m_queue->job(jobID);
    if (!job || !job->workspaceID) {
        return std::nullopt;
    }
    const auto& embeddings = *diarization.embeddings;
    LateNaming naming;
    if (const auto matcher = m_matcherFactory ? m_matcherFactory(*job->workspaceID) : nullptr) {
        for (auto& [label, match] : matcher->matchVerbose(embeddings, {}, 3)) {
            naming.suggested.insert_or_assign(label, std::move(match.assignedName));
            naming.topCandidates.insert_or_assign(label, std::move(match.topCandidates));
        }
    }
    for (const auto& [label, embedding] : embeddings) {
        naming.suggested.try_emplace(label, label);
    }
    SpeakerNamingData& data = naming.data;
    data.jobID = jobID;
    data.meetingTitle = title;
    data.mapping = naming.suggested;
    // A name the user typed wins over a saved voice's.
    for (auto& [label, name] : DraftNameCarryOver::matchDraftNames(prior.embeddings, embeddings, draftMapping,
                                                                   DraftNameCarryOver::maximumDistance)) {
        data.mapping.insert_or_assign(label, std::move(name));
    }
    data.speakingTimes = diarization.speakingTimes;
    data.embeddings = embeddings;
    data.chunkEmbeddings = diarization.chunkEmbeddings;
    for (const auto& segment : diarization.segments) {
        data.segments.push_back({segment.start, segment.end, segment.speaker});
    }
    data.audioPath = prior.audioPath;
    data.storedAudio = prior.storedAudio;
    data.transcriptSegments = prior.transcriptSegments;
    data.isDualSource = prior.isDualSource;
    data.singleSourceTrack = prior.singleSourceTrack;
    data.micDelay = prior.micDelay;
    data.analysisState = SpeakerAnalysisState::idle();
    data.revision = QUuid::createUuid();
    return naming;
}

void SpeakerNamingSession::rewriteTranscriptFromLateRun(const DiarizationRun& run,
                                                        const std::map<std::string, std::string>& autoNames,
                                                        bool isDualSource, const QUuid& jobID)
{
    if (!m_queue) {
        return;
    }
    const auto job = m_queue->job(jobID);
    if (!job) {
        return;
    }
    const auto data = namingData(jobID);
    if (!data || data->transcriptSegments.empty()) {
        qCCritical(lcSession).noquote()
            << "Late re-diarization: no persisted transcript segments — speaker labels not re-segmented";
        m_queue->addWarning(jobID, noTranscriptSegments);
        return;
    }
    if (!m_extras.render) {
        return;
    }
    auto text = m_extras.render(run, data->transcriptSegments, isDualSource, autoNames);
    if (!text) {
        return;
    }
    if (job->workspaceID && m_extras.terminology) {
        text = m_extras.terminology(*text, jobID);
    }
    m_queue->setTranscript(*text, jobID);
}

QCoro::Task<void> SpeakerNamingSession::confirm(QUuid jobID, SpeakerNamingConfirmation confirmation)
{
    QPointer<SpeakerNamingSession> self(this);
    auto preparing = preparedConfirmedTranscript(jobID, confirmation.mapping);
    const std::optional<std::string> prepared = co_await std::move(preparing);
    if (!self) {
        co_return;
    }
    if (!prepared) {
        setReviewError(jobID, transcriptUnavailable);
        co_return;
    }
    const auto data = namingData(jobID);
    if (!data) {
        co_return;
    }
    std::string committed = *prepared;
    if (m_queue) {
        auto committing = m_queue->commitSpeakerConfirmation(jobID, *prepared,
                                                             ConfirmedNames::speakerReview(*data, confirmation.mapping));
        const auto result = co_await std::move(committing);
        if (!self) {
            co_return;
        }
        if (!result) {
            setReviewError(jobID, namesNotSaved);
            co_return;
        }
        committed = *result;
    }
    setReviewError(jobID, std::nullopt);
    recordOutcome(jobID, *data, confirmation.mapping);
    if (m_queue) {
        if (const auto job = m_queue->job(jobID); job && job->state == JobState::speakerNamingPending) {
            m_queue->updateJobState(jobID, JobState::generatingProtocol);
        }
    }
    auto reapplying = reapplySpeakerNames(jobID, confirmation.mapping, std::move(committed), std::move(confirmation.attestations));
    co_await std::move(reapplying);
}

QCoro::Task<void> SpeakerNamingSession::continueWithCurrentNames(QUuid jobID, std::optional<std::string> slug)
{
    QPointer<SpeakerNamingSession> self(this);
    auto resolving = resolvedTranscript(jobID);
    const auto transcript = co_await std::move(resolving);
    if (!self) {
        co_return;
    }
    if (!transcript) {
        qCCritical(lcSession).noquote() << "Skip with no transcript for" << QString::fromStdString(shortJobID(jobID));
        if (m_queue) {
            m_queue->updateJobState(jobID, JobState::error, skipWithoutTranscript);
        }
        co_return;
    }
    const bool canSummarise = m_queue && m_queue->protocolGeneratorFactory()
        && m_queue->protocolGeneratorFactory()(std::nullopt) != nullptr;
    const auto data = namingData(jobID);
    if (data && slug) {
        bool saved = true;
        if (auto* database = m_store.database()) {
            saved = database->markSpeakerReviewOptional(*slug).has_value();
        }
        if (saved && m_queue) {
            auto saving = m_queue->saveSpeakerReview(jobID, ConfirmedNames::speakerReview(*data, data->mapping));
            saved = (co_await std::move(saving)).has_value();
            if (!self) {
                co_return;
            }
        }
        if (!saved) {
            setReviewError(jobID, reviewNotSaved);
            co_return;
        }
        setReviewError(jobID, std::nullopt);
        // The row and the working audio stay: the review can be taken up from the meeting.
        forget(jobID);
    } else if (data) {
        // Without a slug there is no row to keep, but the window must stop offering the job.
        setReviewError(jobID, std::nullopt);
        forget(jobID);
    }
    if (canSummarise && m_queue) {
        auto generating = generateProtocolForExistingJob(jobID);
        co_await std::move(generating);
        co_return;
    }
    if (m_queue) {
        if (const auto job = m_queue->job(jobID); job && job->state == JobState::speakerNamingPending) {
            m_queue->updateJobState(jobID, JobState::done);
        }
    }
}

QCoro::Task<void> SpeakerNamingSession::generateProtocolForExistingJob(QUuid jobID)
{
    QPointer<PipelineQueue> queue = m_queue;
    if (!queue) {
        co_return;
    }
    const auto job = queue->job(jobID);
    if (!job) {
        co_return;
    }
    std::optional<std::string> transcript;
    if (const auto* results = queue->results(jobID); results && results->finalTranscript) {
        transcript = results->finalTranscript;
    } else {
        auto reading = queue->persistedMeetingRow(jobID);
        const auto row = co_await std::move(reading);
        if (row && row->transcriptMD) {
            transcript = row->transcriptMD;
        }
    }
    if (!transcript || !queue) {
        co_return;
    }
    auto generating = queue->generateProtocol(jobID, *transcript, job->meetingTitle);
    co_await std::move(generating);
    if (!queue) {
        co_return;
    }
    if (const auto after = queue->job(jobID);
        after && (after->state == JobState::generatingProtocol || after->state == JobState::speakerNamingPending)) {
        queue->updateJobState(jobID, JobState::done);
    }
}

QCoro::Task<std::optional<std::string>> SpeakerNamingSession::resolvedTranscript(QUuid jobID)
{
    QPointer<SpeakerNamingSession> self(this);
    if (m_queue) {
        std::optional<std::string> text;
        if (const auto* results = m_queue->results(jobID); results && results->finalTranscript) {
            text = results->finalTranscript;
        } else {
            auto reading = m_queue->persistedMeetingRow(jobID);
            const auto row = co_await std::move(reading);
            if (!self) {
                co_return std::nullopt;
            }
            if (row && row->transcriptMD) {
                text = row->transcriptMD;
            }
        }
        if (text && !isBlank(*text)) {
            co_return text;
        }
    }
    auto recovered = recoveredTranscript(jobID);
    if (recovered) {
        qCInfo(lcSession).noquote() << "Rebuilt transcript from naming payload for" << QString::fromStdString(shortJobID(jobID));
        if (m_queue) {
            m_queue->setTranscript(*recovered, jobID);
        }
    }
    co_return recovered;
}

std::optional<std::string> SpeakerNamingSession::recoveredTranscript(const QUuid& jobID) const
{
    const auto data = namingData(jobID);
    if (!m_queue || !data || data->transcriptSegments.empty()) {
        return std::nullopt;
    }
    auto text = relabeledTranscript(*data, data->mapping);
    if (!text) {
        std::string lines;
        for (const auto& turn : TranscriptStructure::composeTurns(data->transcriptSegments)) {
            if (!lines.empty()) {
                lines += '\n';
            }
            lines += ConfirmedNames::turnStamp(turn.start) + " ";
            if (!turn.speaker.empty()) {
                lines += turn.speaker + ": ";
            }
            lines += turn.text;
        }
        text = std::move(lines);
    }
    if (isBlank(*text)) {
        return std::nullopt;
    }
    if (const auto job = m_queue->job(jobID); job && job->workspaceID && m_extras.terminology) {
        return m_extras.terminology(*text, jobID);
    }
    return text;
}

std::optional<std::string> SpeakerNamingSession::relabeledTranscript(const SpeakerNamingData& data,
                                                                     const std::map<std::string, std::string>& mapping) const
{
    if (!m_extras.render) {
        return std::nullopt;
    }
    DiarizationRun run;
    if (data.isDualSource) {
        if (!data.trackDiarization || (data.trackDiarization->app.empty() && data.trackDiarization->mic.empty())) {
            return std::nullopt;
        }
        if (!data.trackDiarization->app.empty()) {
            run.app = resultOf(data.trackDiarization->app);
        }
        if (!data.trackDiarization->mic.empty()) {
            run.mic = resultOf(data.trackDiarization->mic);
        }
    }
    run.combined = resultOf(data.segments, data.speakingTimes, data.mapping);
    auto text = m_extras.render(run, data.transcriptSegments, data.isDualSource, mapping);
    if (!text || isBlank(*text)) {
        return std::nullopt;
    }
    return text;
}

QCoro::Task<std::optional<std::string>> SpeakerNamingSession::preparedConfirmedTranscript(
    QUuid jobID, std::map<std::string, std::string> mapping)
{
    QPointer<SpeakerNamingSession> self(this);
    if (!m_queue || !namingData(jobID)) {
        co_return std::nullopt;
    }
    auto resolving = resolvedTranscript(jobID);
    const auto current = co_await std::move(resolving);
    if (!self || !current) {
        co_return std::nullopt;
    }
    const auto data = namingData(jobID);
    if (!data) {
        co_return std::nullopt;
    }
    const auto names = ConfirmedNames::merged(*data, mapping);
    if (auto text = relabeledTranscript(*data, names)) {
        const auto job = m_queue ? m_queue->job(jobID) : std::nullopt;
        if (job && job->workspaceID && m_extras.terminology) {
            co_return m_extras.terminology(*text, jobID);
        }
        co_return text;
    }
    co_return ConfirmedNames::renamedTurns(*current, mapping, data->mapping);
}

QCoro::Task<void> SpeakerNamingSession::reapplySpeakerNames(QUuid jobID, std::map<std::string, std::string> mapping,
                                                            std::string committedTranscript,
                                                            std::map<std::string, SpeakerAuthorityRecord> authorities)
{
    QPointer<SpeakerNamingSession> self(this);
    const auto data = namingData(jobID);
    const auto job = m_queue ? m_queue->job(jobID) : std::nullopt;
    if (!m_queue || !data || !job) {
        co_return;
    }
    const auto slug = job->namingSlug;
    std::map<std::string, std::string> kept;
    for (const auto& [label, name] : ConfirmedNames::merged(*data, mapping)) {
        if (name != label && !SpeakerPseudonym::isPseudonym(name)) {
            kept.emplace(label, name);
        }
    }
    if (job->workspaceID && m_matcherFactory) {
        if (const auto matcher = m_matcherFactory(*job->workspaceID)) {
            const std::string source = slug.value_or(jobID.toString(QUuid::WithoutBraces).toUpper().toStdString());
            if (!matcher->updateDB(kept, data->embeddings, authorities, data->speakingTimes, source, std::nullopt, false,
                                   now())) {
                m_queue->addWarning(jobID, voicesNotUpdated);
            }
        }
        if (const auto known = m_matcherFactory(m_queue->knownNamesWorkspace())) {
            m_queue->setKnownSpeakerNames(known->allSpeakerNames());
        }
    } else {
        qCCritical(lcSession).noquote() << QString::fromStdString("late_confirm_without_workspace profiles_skipped=1 job="
                                                                  + shortJobID(jobID));
    }
    auto generating = m_queue->generateProtocol(jobID, committedTranscript, job->meetingTitle);
    co_await std::move(generating);
    if (!self || !m_queue) {
        co_return;
    }
    removeNamingData(jobID, slug);
    m_queue->updateJobState(jobID, JobState::done);
}
