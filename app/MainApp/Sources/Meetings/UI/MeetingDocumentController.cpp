#include "Meetings/UI/MeetingDocumentController.h"

#include "Meetings/Database/SummaryTimestampLinks.h"
#include "Meetings/Database/TranscriptNotices.h"
#include "Meetings/Detail/SummaryTimestampLinking.h"
#include "Meetings/Presentation/CaptureEvidencePresentation.h"
#include "Meetings/Detail/SummaryTextDocument.h"
#include "Meetings/Presentation/MeetingsListFormatting.h"
#include "Meetings/Transcript/MeetingTitleEdit.h"
#include "Meetings/Transcript/MeetingTitleSuggestionCommand.h"
#include "Meetings/UI/MeetingAudioPlayer.h"
#include "Meetings/UI/MeetingDetailModel.h"
#include "Meetings/UI/MeetingFindCorrection.h"
#include "Meetings/UI/SpeakerReviewService.h"
#include "Meetings/UI/SummaryControlsView.h"
#include "Settings/Store/SettingsDestination.h"
#include "Settings/Store/SettingsNavigator.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "UI/ObjectCommandsModel.h"
#include "UI/Toast.h"
#include "UI/ToastCenter.h"

#include <QCoreApplication>
#include "Support/Platform/DesktopHandOff.h"
#include <QEvent>
#include <QTextDocument>

#include <algorithm>

TALLYHOLLOW_LOG(documentLog, "MeetingDocument")

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

SummaryPlatePresentation::Regeneration plateRegeneration(const MeetingProtocolRegenerationState& state)
{
    using Failure = SummaryPlatePresentation::Failure;
    switch (state.phase) {
    case MeetingProtocolRegenerationState::Phase::generating:
        return SummaryPlatePresentation::Regeneration::generating();
    case MeetingProtocolRegenerationState::Phase::failed:
        switch (state.failure) {
        case MeetingProtocolRegenerationFailure::notConfigured:
            return SummaryPlatePresentation::Regeneration::failed(Failure::notConfigured);
        case MeetingProtocolRegenerationFailure::generationFailed:
            return SummaryPlatePresentation::Regeneration::failed(Failure::generationFailed);
        case MeetingProtocolRegenerationFailure::modelNotDownloaded:
            return SummaryPlatePresentation::Regeneration::failed(Failure::modelNotDownloaded);
        case MeetingProtocolRegenerationFailure::remoteNotConfirmed:
            return SummaryPlatePresentation::Regeneration::failed(Failure::remoteNotConfirmed);
        }
        break;
    case MeetingProtocolRegenerationState::Phase::idle:
        break;
    }
    return SummaryPlatePresentation::Regeneration::idle();
}

}  // namespace

MeetingDocumentController::MeetingDocumentController(MeetingDetailModel& model, MeetingAudioPlayer& player,
                                                     MeetingDocumentServices services, MeetingDocumentHost host,
                                                     QObject* parent)
    : QObject(parent)
    , m_model(&model)
    , m_player(&player)
    , m_services(std::move(services))
    , m_host(std::move(host))
    , m_actionsMenu(std::make_unique<ObjectCommandsModel>())
    , m_findBar(std::make_unique<FindBarModel>(m_find))
{
    // Typing in the find bar can show or hide it and moves the summary's highlights.
    connect(m_findBar.get(), &FindBarModel::changed, this, &MeetingDocumentController::publish);
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
    }
    if (!m_services.loadTemplates && m_services.transcriptService) {
        m_services.loadTemplates = [service = m_services.transcriptService](WorkspaceID workspace)
            -> QCoro::Task<std::vector<ProtocolTemplate>> {
            if (!service) {
                co_return std::vector<ProtocolTemplate> {};
            }
            auto reading = service->protocolTemplates(std::move(workspace));
            co_return co_await reading;
        };
    }
    if (!m_services.openExternalURL) {
        m_services.openExternalURL = [toasts = m_services.toasts](const QUrl& url) {
            DesktopHandOff::open(url, [toasts](const DesktopHandOffError& error) {
                if (toasts) toasts->show(QString::fromStdString(error.userMessage()));
            });
        };
    }
    connect(&model, &MeetingDetailModel::phaseChanged, this, [this] { contentChanged(); });
    if (m_services.recordingMenu) {
        connect(m_services.recordingMenu, &MeetingRecordingMenuSource::changed, this,
                [this] { refreshRecordingMenu(true); });
    }
    connect(&player, &MeetingAudioPlayer::stateChanged, this, &MeetingDocumentController::publish);
    connect(&player, &MeetingAudioPlayer::currentTimeChanged, this, &MeetingDocumentController::publish);
    connect(&player, &MeetingAudioPlayer::durationChanged, this, &MeetingDocumentController::publish);
    if (MeetingTranscriptService* service = m_services.transcriptService) {
        connect(service, &MeetingTranscriptService::postSaveWarningsChanged, this, &MeetingDocumentController::publish);
        connect(service, &MeetingTranscriptService::protocolRegenerationStatesChanged, this,
                &MeetingDocumentController::publish);
        connect(service, &MeetingTranscriptService::titleSuggestionsInFlightChanged, this,
                &MeetingDocumentController::publish);
    }
    if (SpeakerReviewRepairing* repair = m_services.speakerRepair.get()) {
        connect(repair, &SpeakerReviewRepairing::changed, this, &MeetingDocumentController::publish);
    }
    if (NotificationBus* bus = m_services.notifications) {
        bus->observe(AppNotificationName::meetingTranscriptDidChange, this, [this](const NotificationUserInfo& info) {
            const auto slug = info.find(QStringLiteral("slug"));
            if (!m_record || slug == info.end() || slug->toStdString() != m_record->slug) {
                return;
            }
            m_selection.reset();
            m_sheet.reset();
            m_correctionError.reset();
            refreshTask(this, *m_record);
            publish();
        });
    }
}

MeetingDocumentController::~MeetingDocumentController() = default;

void MeetingDocumentController::setRecord(MeetingRecord record)
{
    const bool firstAppearance = !m_record;
    const bool newMeeting = firstAppearance || m_record->slug != record.slug;
    const bool titleChanged = firstAppearance || m_record->title != record.title;
    m_record = std::move(record);
    if (newMeeting) {
        resetForNewMeeting();
        m_title.recordChanged(m_record->title);
        Q_EMIT titleDraftChanged();
    } else if (titleChanged) {
        const std::string before = m_title.draft();
        m_title.titleChanged(m_record->title);
        if (before != m_title.draft()) {
            Q_EMIT titleDraftChanged();
        }
    }

    const DocumentLoadKey loadKey {m_record->slug, m_record->updatedAt, m_record->hasTranscript || m_record->hasProtocol};
    if (m_loadKey != loadKey) {
        m_loadKey = loadKey;
        ++m_loadGeneration;
        startLoad();
    }
    if (m_templatesKey != m_record->slug) {
        m_templatesKey = m_record->slug;
        ++m_templatesGeneration;
        startTemplates();
    }
    if (m_services.resolveAudio) {
        auto resolveKey = std::make_tuple(m_record->slug, m_record->audioLocation, m_record->mixURL);
        if (m_resolveKey != resolveKey) {
            m_resolveKey = std::move(resolveKey);
            startResolve();
        }
    }
    const UnnamedSpeakersKey unnamedKey {m_record->slug, m_record->awaitingSpeakerNames};
    if (m_unnamedKey != unnamedKey) {
        m_unnamedKey = unnamedKey;
        ++m_unnamedGeneration;
        startUnnamedCount();
    }
    contentChanged();
}

void MeetingDocumentController::setHost(MeetingDocumentHost host)
{
    m_host = std::move(host);
    publish();
}

void MeetingDocumentController::setMoveTargets(std::vector<WorkspaceRecord> targets)
{
    m_host.moveTargets = std::move(targets);
    publish();
}

void MeetingDocumentController::resetForNewMeeting()
{
    m_isStripExpanded = false;
    m_isDownloading = false;
    m_resolved.reset();
    m_pendingPlayback = PendingPlayback::none;
    m_pickedTab.reset();
    m_requestedSeconds.reset();
    m_selection.reset();
    m_sheet.reset();
    m_correctionError.reset();
    m_find.reset();
    m_findCorrectionAvailable.reset();  // handed to the find model again on the next change
    m_editActions.reset(new TranscriptEditActions(m_services.transcriptService, m_record->slug, m_services.toasts));
    Q_EMIT editActionsChanged();
    // The tab that follows from the new record is its first, not a change.
    m_lastShownTab.reset();
    configureFindCorrection();
}

void MeetingDocumentController::startLoad()
{
    if (!m_model || !m_record) {
        return;
    }
    if (m_loadKey->hasDocument) {
        loadTask(this, m_loadGeneration, *m_record);
    } else {
        m_model->clear();
    }
}

QCoro::Task<void> MeetingDocumentController::loadTask(QPointer<MeetingDocumentController> self,
                                                      std::uint64_t generation, MeetingRecord record)
{
    QPointer<MeetingDetailModel> model = self->m_model;
    // The model drops a read that a newer load or a clear superseded; the generation only
    // keeps this run from acting after its key moved on.
    auto loading = model->load(std::move(record), self->m_services.db);
    co_await loading;
    if (self && generation == self->m_loadGeneration) {
        self->contentChanged();
    }
}

void MeetingDocumentController::startTemplates()
{
    if (!m_services.loadTemplates) {
        return;
    }
    templatesTask(this, m_templatesGeneration, m_record->workspaceID);
}

QCoro::Task<void> MeetingDocumentController::templatesTask(QPointer<MeetingDocumentController> self,
                                                           std::uint64_t generation, WorkspaceID workspace)
{
    auto reading = self->m_services.loadTemplates(std::move(workspace));
    auto templates = co_await reading;
    if (!self || generation != self->m_templatesGeneration) {
        co_return;
    }
    self->m_templates = std::move(templates);
    self->publish();
}

void MeetingDocumentController::startUnnamedCount()
{
    if (!m_unnamedKey->awaiting || !m_services.loadUnnamedSpeakerCount) {
        // No read when the meeting stopped waiting for names.
        m_unnamedCount.reset();
        return;
    }
    unnamedCountTask(this, m_unnamedGeneration, m_record->slug);
}

QCoro::Task<void> MeetingDocumentController::unnamedCountTask(QPointer<MeetingDocumentController> self,
                                                              std::uint64_t generation, std::string slug)
{
    auto counting = self->m_services.loadUnnamedSpeakerCount(std::move(slug));
    const auto count = co_await counting;
    // A count for a key that moved on (another meeting, names given) is dropped.
    if (!self || generation != self->m_unnamedGeneration) {
        co_return;
    }
    self->m_unnamedCount = count;
    self->publish();
}

QCoro::Task<void> MeetingDocumentController::refreshTask(QPointer<MeetingDocumentController> self, MeetingRecord record)
{
    QPointer<MeetingDetailModel> model = self->m_model;
    if (!model) {
        co_return;
    }
    auto refreshing = model->refresh(std::move(record), self->m_services.db);
    co_await refreshing;
}

const MeetingDetailContent* MeetingDocumentController::loadedContent() const
{
    if (!m_model || !m_record || m_model->core().shownRecordID() != m_record->slug) {
        return nullptr;
    }
    const auto& phase = m_model->core().phase();
    if (phase.kind != MeetingDetailModelCore::Phase::Kind::loaded || !phase.content) {
        return nullptr;
    }
    return &*phase.content;
}

bool MeetingDocumentController::isLoaded() const
{
    return loadedContent() != nullptr;
}

std::vector<MeetingDetailContent::Turn> MeetingDocumentController::loadedTurns() const
{
    const MeetingDetailContent* content = loadedContent();
    return content ? content->turns : std::vector<MeetingDetailContent::Turn> {};
}

void MeetingDocumentController::contentChanged()
{
    if (!m_record) {
        return;
    }
    const MeetingDetailContent* content = loadedContent();
    const bool correctionAvailable = content && !content->turns.empty();
    if (m_findCorrectionAvailable != correctionAvailable) {
        m_findCorrectionAvailable = correctionAvailable;
        m_find.setCorrectionAvailable(correctionAvailable);
    }
    std::optional<FindDocumentSnapshot> snapshot;
    if (content) {
        snapshot = FindDocumentSnapshot {m_record->slug, content->linkedProtocolBody(), content->turns,
                                         content->transcriptLines};
    }
    if (snapshot != m_snapshot) {
        m_snapshot = std::move(snapshot);
        // Going to no snapshot is not passed on: the find model keeps the last document.
        if (m_snapshot) {
            m_find.replaceDocument(m_snapshot->protocolMarkdown, m_snapshot->turns, m_snapshot->legacyLines);
            syncSummaryDocument();
            updateFindScope();
            consumePendingSearchDestination();
        }
    }
    afterStateChange();
}

MeetingDetailTab MeetingDocumentController::shownTab() const
{
    return shownDocumentTab(m_pickedTab, m_record && m_record->hasProtocol);
}

void MeetingDocumentController::afterStateChange()
{
    const MeetingDetailTab shown = shownTab();
    if (m_lastShownTab && *m_lastShownTab != shown) {
        m_selection.reset();
        m_sheet.reset();
        m_correctionError.reset();
        updateFindScope();
    }
    m_lastShownTab = shown;
    m_findBar->refresh();
    publish();
}

void MeetingDocumentController::updateFindScope()
{
    if (!isLoaded()) {
        return;
    }
    m_find.setScope(shownTab() == MeetingDetailTab::transcript ? MeetingDocumentFindScope::transcript
                                                                : MeetingDocumentFindScope::protocolDocument);
}

void MeetingDocumentController::configureFindCorrection()
{
    QPointer<MeetingDocumentController> self(this);
    m_find.showTranscript = [self] {
        if (self) {
            self->pick(MeetingDetailTab::transcript);
        }
    };
    // Captured now: a correction made after switching meetings goes to the meeting shown then.
    m_findBar->setStore(MeetingFindCorrection::serviceStore(m_services.transcriptService, m_record->slug,
                                                           m_undoManager, m_services.toasts));
}

void MeetingDocumentController::consumePendingSearchDestination()
{
    const MeetingDetailContent* content = loadedContent();
    if (!content || !m_services.search.pending) {
        return;
    }
    const auto destination = m_services.search.pending();
    if (!destination || destination->slug != m_record->slug) {
        return;  // another meeting's hit waits for that meeting's document
    }
    if (m_services.search.consume) {
        m_services.search.consume();
    }
    switch (destination->target.kind) {
    case MeetingSearchTarget::Kind::transcript:
        if (!content->turns.empty() || !content->transcriptLines.empty()) {
            m_pickedTab = MeetingDetailTab::transcript;
        }
        break;
    case MeetingSearchTarget::Kind::protocolDocument:
        if (content->protocolBody) {
            m_pickedTab = MeetingDetailTab::protocolDoc;
        }
        break;
    case MeetingSearchTarget::Kind::titleOnly:
        break;
    }
    afterStateChange();
    m_find.activate(destination->query, destination->target);
    m_findBar->refresh();
    publish();
}

void MeetingDocumentController::pendingSearchChanged()
{
    consumePendingSearchDestination();
}

void MeetingDocumentController::setLocale(const QString& locale)
{
    m_find.setLocale(locale.toStdString());
}

void MeetingDocumentController::pickTab(int tab)
{
    pick(tab == int(Tab::Transcript) ? MeetingDetailTab::transcript : MeetingDetailTab::protocolDoc);
}

void MeetingDocumentController::pick(MeetingDetailTab tab)
{
    m_pickedTab = tab;
    afterStateChange();
}

// Corrections and renames

void MeetingDocumentController::selectTranscriptText(std::optional<TranscriptTurnTextSelection> selection)
{
    m_selection = std::move(selection);
    publish();
}

bool MeetingDocumentController::supportsCorrection() const
{
    const MeetingDetailContent* content = loadedContent();
    return content && shownTab() == MeetingDetailTab::transcript && !content->turns.empty();
}

std::string MeetingDocumentController::correctionActionHelp() const
{
    return MeetingCommands::correctHelp(m_selection.has_value());
}

void MeetingDocumentController::beginCorrection(const TranscriptTurnTextSelection& selection)
{
    m_correctionError.reset();
    m_selection = selection;
    m_sheet = TranscriptCorrectionSheetState {selection, TranscriptCorrectionPresentation::make(selection, loadedTurns())};
    publish();
    Q_EMIT correctionRequested(QVariantMap {{QStringLiteral("turnIndex"), qint64(selection.turnIndex)},
                                            {QStringLiteral("text"), qs(selection.text)},
                                            {QStringLiteral("begin"), qint64(selection.utf16Begin)},
                                            {QStringLiteral("end"), qint64(selection.utf16End)}});
}

void MeetingDocumentController::cancelCorrection()
{
    m_correctionError.reset();
    m_sheet.reset();
    publish();
}

QCoro::Task<void> MeetingDocumentController::applyCorrection(TranscriptCorrectionCommand command)
{
    if (m_isApplyingCorrection || !m_sheet || !m_record) {
        co_return;  // a second save while one runs is dropped
    }
    QPointer<MeetingDocumentController> self(this);
    const TranscriptTurnTextSelection selection = m_sheet->selection;
    m_correctionError.reset();
    m_isApplyingCorrection = true;
    publish();

    QPointer<MeetingTranscriptService> service = m_services.transcriptService;
    QPointer<UndoManager> undoManager = m_undoManager;
    std::optional<MeetingTranscriptService::Result<MeetingTranscriptCorrectionResult>> outcome;
    if (service) {
        MeetingTranscriptCorrectionRequest request {m_record->slug,         selection.turnIndex,
                                                    selection.text,         selection.utf16Range(),
                                                    command.correctedText, command.rememberForFuture,
                                                    command.correctsAllMatches};
        auto applying = service->apply(std::move(request), undoManager);
        outcome = co_await applying;
    }
    if (!self) {
        co_return;
    }
    m_isApplyingCorrection = false;
    if (outcome && outcome->has_value()) {
        const auto& remembered = (*outcome)->rememberedTerminology;
        // Only a Dictionary that really changed is announced, as on the find bar.
        if (remembered && remembered->changedDictionary()) {
            showToast(QStringLiteral("\u201C") + qs(remembered->canonicalText)
                          + QStringLiteral("\u201D added to the Dictionary"),
                      QStringLiteral("Correct Transcript"), undoManager);
        }
        m_sheet.reset();
        m_correctionError.reset();
        m_selection.reset();
    } else {
        std::string message = "Couldn't save the correction. Try again.";
        if (outcome && !outcome->has_value()) {
            if (const QString described = outcome->error().errorDescription(); !described.isEmpty()) {
                message = described.toStdString();
            }
        }
        m_correctionError = std::move(message);
    }
    publish();
}

QCoro::Task<MeetingTranscriptService::Result<std::string>> MeetingDocumentController::renameSpeaker(
    std::string from, std::string to, QPointer<UndoManager> undoManager)
{
    QPointer<MeetingDocumentController> self(this);
    QPointer<MeetingTranscriptService> service = m_services.transcriptService;
    if (!service || !m_record) {
        co_return std::unexpected(MeetingTranscriptServiceError::of(MeetingTranscriptServiceError::Kind::meetingNotFound));
    }
    auto renaming = service->renameSpeaker(m_record->slug, from, std::move(to), undoManager);
    auto stored = co_await renaming;
    if (self && stored) {
        self->showToast(qs(from) + QStringLiteral(" renamed to ") + qs(*stored), QStringLiteral("Rename Speaker"),
                        undoManager);
    }
    co_return stored;
}

void MeetingDocumentController::showToast(const QString& message, const QString& undoActionName,
                                          UndoManager* undoManager)
{
    if (ToastCenter* toasts = m_services.toasts) {
        toasts->show(Toast::undo(message, undoManager, undoActionName));
    }
}

// Links, playback

void MeetingDocumentController::followSummaryLink(const QUrl& url)
{
    followSummaryLink(url.toString(QUrl::FullyEncoded).toStdString());
}

void MeetingDocumentController::followSummaryLink(std::string_view url)
{
    const auto seconds = SummaryTimestampLinks::secondsFromURL(url);
    if (!seconds) {
        // Summaries are model output from meeting speech: a file: or .desktop link could start a
        // program, so only web and mail links leave the application.
        const QUrl parsed(QString::fromUtf8(url.data(), qsizetype(url.size())));
        const QString scheme = parsed.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")) {
            m_services.openExternalURL(parsed);
        } else {
            qCWarning(documentLog).noquote()
                << logging::Line("summary_link_ignored").field("scheme", scheme.toStdString()).text();
        }
        return;
    }
    const MeetingDetailContent* content = loadedContent();
    if (!content || content->turns.empty() || *seconds > content->turns.back().startSeconds) {
        return;
    }
    m_requestedSeconds = *seconds;
    m_pickedTab = MeetingDetailTab::transcript;
    afterStateChange();
    seek(std::max(0.0, *seconds - 2));
}

ResolvedAudio MeetingDocumentController::resolvedAudio() const
{
    if (!m_record) {
        return resolvedaudio::Unavailable {};
    }
    if (m_services.resolveAudio) {
        return m_resolved.value_or(resolvedaudio::Unavailable {});
    }
    return localMixAudio(*m_record, m_services.storeDir);
}

void MeetingDocumentController::startResolve()
{
    if (!m_services.resolveAudio || !m_record) {
        return;
    }
    ++m_resolveGeneration;
    m_isResolving = true;
    resolveTask(this, m_resolveGeneration, *m_record);
}

QCoro::Task<void> MeetingDocumentController::resolveTask(QPointer<MeetingDocumentController> self,
                                                         std::uint64_t generation, MeetingRecord record)
{
    // The hook is kept here: the document may be gone before the answer.
    const auto resolve = self->m_services.resolveAudio;
    auto asking = resolve(std::move(record));
    ResolvedAudio answer = co_await std::move(asking);
    if (!self || generation != self->m_resolveGeneration) {
        co_return;
    }
    self->m_resolved = std::move(answer);
    self->m_isResolving = false;
    self->playResolved();
    self->publish();
}

void MeetingDocumentController::playResolved()
{
    const PendingPlayback pending = std::exchange(m_pendingPlayback, PendingPlayback::none);
    const auto* playable = m_resolved ? std::get_if<resolvedaudio::Playable>(&*m_resolved) : nullptr;
    if (pending == PendingPlayback::none || !playable || !m_player || !m_record) {
        return;
    }
    if (pending == PendingPlayback::toggle) {
        m_player->toggle(playable->url, qs(m_record->slug), playable->scope);
    } else {
        m_player->seek(m_pendingSeconds, playable->url, qs(m_record->slug), playable->scope);
    }
}

void MeetingDocumentController::seek(double seconds)
{
    if (!m_record || !m_player) {
        return;
    }
    const bool playerHoldsThis =
        m_player->state() != MeetingAudioPlayer::State::idle && m_player->recordID().toStdString() == m_record->slug;
    if (m_services.resolveAudio && !playerHoldsThis) {
        // Where the file is now is asked before playback starts; the player follows the answer.
        m_pendingPlayback = PendingPlayback::seek;
        m_pendingSeconds = seconds;
        startResolve();
        publish();
        return;
    }
    const ResolvedAudio resolved = resolvedAudio();
    const auto* playable = std::get_if<resolvedaudio::Playable>(&resolved);
    if (!playable) {
        return;
    }
    m_player->seek(seconds, playable->url, qs(m_record->slug), playable->scope);
}

void MeetingDocumentController::togglePlayback()
{
    if (!m_record || !m_player) {
        return;
    }
    const bool playerHoldsThis =
        m_player->state() != MeetingAudioPlayer::State::idle && m_player->recordID().toStdString() == m_record->slug;
    if (m_services.resolveAudio && !playerHoldsThis) {
        m_pendingPlayback = PendingPlayback::toggle;
        startResolve();
        publish();
        return;
    }
    const ResolvedAudio resolved = resolvedAudio();
    const auto* playable = std::get_if<resolvedaudio::Playable>(&resolved);
    if (!playable) {
        return;
    }
    m_player->toggle(playable->url, qs(m_record->slug), playable->scope);
}

PlaybackTransportPresentation MeetingDocumentController::transportPresentation() const
{
    if (!m_record || !m_player) {
        return {};
    }
    if (m_services.resolveAudio && !m_resolved && !m_isDownloading) {
        return {PlaybackTransportPresentation::Content::resolving};
    }
    const bool playsThis =
        m_player->state() == MeetingAudioPlayer::State::playing && m_player->recordID().toStdString() == m_record->slug;
    return PlaybackTransportPresentation::make(resolvedAudio(), m_isDownloading, m_record->durationSeconds, playsThis,
                                               m_player->currentTime(), m_player->duration());
}

void MeetingDocumentController::startDownload()
{
    if (!m_services.downloadBack || m_isDownloading || !m_record) {
        return;
    }
    m_isDownloading = true;
    publish();
    downloadTask(this, m_record->slug);
}

QCoro::Task<void> MeetingDocumentController::downloadTask(QPointer<MeetingDocumentController> self, std::string slug)
{
    auto fetching = self->m_services.downloadBack(std::move(slug));
    const bool home = co_await fetching;
    if (!self) {
        co_return;
    }
    if (!home) {
        if (ToastCenter* toasts = self->m_services.toasts) {
            toasts->show(QStringLiteral("Couldn't download the recording. Try again."));
        }
    }
    self->m_isDownloading = false;
    // A fetched copy now plays from here; the bar stays busy until that answer, not showing the
    // download button again in between.
    self->m_resolved.reset();
    self->startResolve();
    self->publish();
}

// Stages, placeholders, summary controls

std::optional<MeetingDocumentPlaceholder> MeetingDocumentController::shownPlaceholder() const
{
    if (!m_record) {
        return std::nullopt;
    }
    if (shownTab() == MeetingDetailTab::transcript) {
        return MeetingDocumentTabs::transcriptPlaceholder(*m_record);
    }
    return MeetingDocumentTabs::summaryPlaceholder(
        *m_record, ProtocolTemplatePresentation::name(m_record->protocolTemplateID, m_templates));
}

bool MeetingDocumentController::placeholderOffersButton() const
{
    const auto shown = shownPlaceholder();
    if (!shown || !shown->action || !m_services.stageRunner) {
        return false;
    }
    // A plate above the placeholder carries the summary's own actions.
    if (shownTab() == MeetingDetailTab::protocolDoc && summaryPlate()) {
        return false;
    }
    return m_services.stageRunner->canRun(shown->action->stage, *m_record);
}

void MeetingDocumentController::runPlaceholderAction()
{
    const auto shown = shownPlaceholder();
    if (shown && shown->action && placeholderOffersButton()) {
        runStage(shown->action->stage);
    }
}

void MeetingDocumentController::runStage(MeetingStage stage)
{
    if (!m_services.stageRunner || !m_record) {
        return;
    }
    const auto outcome = m_services.stageRunner->run(stage, *m_record, {});
    if (outcome.kind == MeetingStageRunOutcome::Kind::speakerReviewStarted) {
        presentSpeakerReview(true);  // the runner found no job waiting for the names
    }
}

std::string MeetingDocumentController::defaultSummaryLanguage() const
{
    return m_services.defaultSummaryLanguage ? m_services.defaultSummaryLanguage() : std::string("English");
}

SummaryPlatePresentation::Regeneration MeetingDocumentController::regeneration() const
{
    if (!m_services.transcriptService || !m_record) {
        return SummaryPlatePresentation::Regeneration::idle();
    }
    return plateRegeneration(m_services.transcriptService->protocolRegenerationState(m_record->slug));
}

std::optional<SummaryPlatePresentation> MeetingDocumentController::summaryPlate() const
{
    if (!m_record) {
        return std::nullopt;
    }
    return SummaryNoticeInputs::plate(*m_record, regeneration(), m_templates, defaultSummaryLanguage());
}

void MeetingDocumentController::pickTemplate(const QString& templateID)
{
    MeetingTranscriptService* service = m_services.transcriptService;
    const std::string id = templateID.toStdString();
    if (!service || !m_record || m_record->protocolTemplateID == id) {
        return;
    }
    // A failed write is dropped without a message; the service announces a stored choice.
    service->setProtocolTemplate(m_record->slug, id);
}

void MeetingDocumentController::pickLanguage(const QString& language)
{
    MeetingTranscriptService* service = m_services.transcriptService;
    if (!service || !m_record) {
        return;
    }
    const std::string picked = language.toStdString();
    if (picked == SummaryLanguagePresentation::current(*m_record, defaultSummaryLanguage())) {
        return;
    }
    service->setProtocolLanguage(m_record->slug, picked);
}

void MeetingDocumentController::updateSummary()
{
    if (m_services.transcriptService && m_record) {
        m_services.transcriptService->startProtocolRegeneration(m_record->slug);
    }
}

void MeetingDocumentController::openSettings(const QString& anchor)
{
    if (m_host.openSettings) {
        m_host.openSettings(anchor.toStdString());
        return;
    }
    // No host of its own: ask the application's Settings window, which listens on the bus.
    if (m_services.notifications) {
        SettingsNavigator::requestOpen(*m_services.notifications,
                                       SettingsDestination::parse(std::nullopt, anchor.toStdString()));
    }
}

void MeetingDocumentController::dismissPostSaveWarning(int warning)
{
    if (m_services.transcriptService && m_record) {
        m_services.transcriptService->setPostSaveWarning(MeetingTranscriptPostSaveWarning(warning), false, m_record->slug);
    }
}

void MeetingDocumentController::retryProfileUpdate()
{
    if (m_services.speakerRepair && m_record) {
        m_services.speakerRepair->retryProfileUpdate(m_record->slug);
    }
}

// Title

void MeetingDocumentController::setDraftTitle(const QString& text)
{
    if (text.toStdString() == m_title.draft()) {
        return;
    }
    m_title.edit(text.toStdString());
    Q_EMIT titleDraftChanged();
}

void MeetingDocumentController::commitTitle()
{
    if (!m_record) {
        return;
    }
    const auto target = m_title.commit(m_record->title);
    Q_EMIT titleDraftChanged();
    if (target) {
        renameTo(*target);
    }
}

void MeetingDocumentController::renameTo(const std::string& title)
{
    if (m_host.rename) {
        MeetingTitleEdit::rename(qs(m_record->title), qs(title), m_undoManager.data(), m_host.rename);
    }
}

void MeetingDocumentController::cancelTitleEdit()
{
    if (m_record) {
        m_title.cancel(m_record->title);
        Q_EMIT titleDraftChanged();
    }
}

void MeetingDocumentController::setTitleFocused(bool focused)
{
    if (!m_record || focused == m_title.isFocused()) {
        return;
    }
    const auto target = m_title.setFocused(focused, m_record->title);
    Q_EMIT titleDraftChanged();
    if (target) {
        renameTo(*target);
    }
}

void MeetingDocumentController::focusTitle()
{
    ++m_titleFocusGeneration;
    Q_EMIT titleFocusGenerationChanged();
}

bool MeetingDocumentController::takeTitleFocusRequest(const QString& slug)
{
    if (!m_record || slug.toStdString() != m_record->slug) {
        return false;
    }
    focusTitle();
    return true;
}

bool MeetingDocumentController::takeSpeakerReviewRequest(const QString& slug)
{
    if (!m_record || slug.toStdString() != m_record->slug) {
        return false;
    }
    setShowsSpeakerReview(true);
    return true;
}

void MeetingDocumentController::renameWithAI()
{
    MeetingTranscriptService* service = m_services.transcriptService;
    ToastCenter* toasts = m_services.toasts;
    if (!service || !toasts || !m_record) {
        return;
    }
    MeetingTitleSuggestionCommand::run(m_record->slug, *service, m_services.db, *toasts, m_undoManager);
}

void MeetingDocumentController::setShowsSpeakerReview(bool shows)
{
    // A job waiting for this meeting's names is named where it waits; the sheet would leave it waiting.
    if (shows && !m_showsSpeakerReview && m_record && m_services.stageRunner
        && m_services.stageRunner->namesWaitingJob(m_record->slug)) {
        return;
    }
    presentSpeakerReview(shows);
}

void MeetingDocumentController::presentSpeakerReview(bool shows)
{
    // Without the repair service there is no review to show.
    shows = shows && m_services.speakerRepair && m_record;
    if (shows == m_showsSpeakerReview) {
        return;
    }
    m_showsSpeakerReview = shows;
    if (shows) {
        QPointer<MeetingDocumentController> self(this);
        SpeakerNamingDialogModel::Presenter playback = m_services.reviewPlayback;
        if (m_host.openSettings || m_services.notifications) {
            playback.onOpenSettings = [self] {
                if (self) {
                    self->openSettings(QStringLiteral("speakerRecognition"));
                }
            };
        }
        m_reviewSheet.reset(new SpeakerReviewSheetModel(m_record->slug, *m_services.speakerRepair, m_services.toasts,
                                                        std::move(playback),
                                                        [self] {
                                                            if (self) {
                                                                self->setShowsSpeakerReview(false);
                                                            }
                                                        },
                                                        m_services.profilesActive));
        m_reviewSheet->setUndoManager(m_undoManager);
    } else if (m_reviewSheet) {
        m_reviewSheet->disappeared();
        m_reviewSheet.reset();
    }
    publish();
}

bool MeetingDocumentController::canEditSpeakers() const
{
    return m_services.speakerRepair != nullptr;
}

void MeetingDocumentController::setStripExpanded(bool expanded)
{
    if (expanded != m_isStripExpanded) {
        m_isStripExpanded = expanded;
        publish();
    }
}

void MeetingDocumentController::setUndoManager(UndoManager* undoManager)
{
    if (undoManager == m_undoManager) {
        return;
    }
    m_undoManager = undoManager;
    if (m_record) {
        configureFindCorrection();  // the find bar's corrections register their undo there
    }
    Q_EMIT undoManagerChanged();
}

void MeetingDocumentController::selectTranscript(const QVariant& selection)
{
    const QVariantMap map = selection.toMap();
    if (map.isEmpty()) {
        selectTranscriptText(std::nullopt);
        return;
    }
    selectTranscriptText(TranscriptTurnTextSelection {map.value(QStringLiteral("turnIndex")).toLongLong(),
                                                      map.value(QStringLiteral("text")).toString().toStdString(),
                                                      map.value(QStringLiteral("begin")).toLongLong(),
                                                      map.value(QStringLiteral("end")).toLongLong()});
}

void MeetingDocumentController::reviewSpeakers()
{
    runStage(MeetingStage::speakers);
}

bool MeetingDocumentController::showsFindBar() const
{
    const MeetingDetailContent* content = loadedContent();
    return m_find.isPresented && content
        && (content->protocolBody || !content->turns.empty() || !content->transcriptLines.empty());
}

QVariantList MeetingDocumentController::transcriptWarnings() const
{
    QVariantList warnings;
    if (!m_record) {
        return warnings;
    }
    for (const auto& warning : TranscriptNotices::warnings(m_record->warnings)) {
        warnings.push_back(QVariantMap {{QStringLiteral("message"), qs(warning.message)},
                                        {QStringLiteral("detail"), qs(warning.detail.value_or(std::string()))}});
    }
    return warnings;
}

// Commands

MeetingCommandActions MeetingDocumentController::commandActions()
{
    MeetingCommandActions actions;
    if (!m_record) {
        return actions;
    }
    QPointer<MeetingDocumentController> self(this);
    const MeetingRecord& record = *m_record;
    const bool canRedo = m_services.transcriptService
        && MeetingCommands::canRedoOutputs(record, *m_services.transcriptService);
    if (m_services.stageRunner) {
        actions.runStage = [self](MeetingStage stage) {
            if (self) {
                self->runStage(stage);
            }
        };
        actions.canRunStage = [runner = *m_services.stageRunner, record](MeetingStage stage) {
            return runner.canRun(stage, record);
        };
    }
    actions.openInNewWindow = m_host.openInNewWindow;
    actions.exportMeeting = m_host.exportMeeting;
    // Until the facts are read, and without a source, the plain export.
    actions.recording = m_recordingMenu ? RecordingCommands::submenu(MeetingCommands::recording(*m_recordingMenu))
                                        : RecordingCommands::plainExport();
    actions.exportAudio = m_host.exportAudio;
    actions.rename = [self] {
        if (self) {
            self->focusTitle();
        }
    };
    if (canRedo) {
        actions.renameWithAI = [self] {
            if (self) {
                self->renameWithAI();
            }
        };
    }
    actions.renameWithAIHelp = MeetingCommands::renameWithAIHelp(record.hasProtocol);
    actions.restorePreviousTitle = [slug = record.slug, db = m_services.db, notifications = m_services.notifications] {
        MeetingTitleSuggestionCommand::restorePreviousName(slug, db, notifications);
    };
    if (m_services.speakerRepair) {
        actions.editSpeakers = [self] {
            if (self) {
                self->setShowsSpeakerReview(true);
            }
        };
    }
    if (supportsCorrection() && m_selection) {
        actions.correct = [self, selection = *m_selection] {
            if (self) {
                self->beginCorrection(selection);
            }
        };
    }
    actions.correctHelp = correctionActionHelp();
    if (!record.liveStage && canRedo) {
        actions.updateSummary = [self] {
            if (self) {
                self->updateSummary();
            }
        };
    }
    actions.updateSummaryHelp = MeetingCommands::updateSummaryHelp(record.hasProtocol);
    actions.moveTargets = m_host.moveTargets;
    actions.move = m_host.move;
    actions.deleteMeeting = m_host.requestDelete;
    return actions;
}

void MeetingDocumentController::refreshRecordingMenu(bool force)
{
    if (!m_services.recordingMenu || !m_record) {
        return;
    }
    if (!force && m_recordingMenuRecord == m_record) {
        return;
    }
    if (!m_recordingMenuRecord || m_recordingMenuRecord->slug != m_record->slug) {
        m_recordingMenu.reset();  // another meeting's entries never show
    }
    m_recordingMenuRecord = m_record;
    const std::uint64_t generation = ++m_recordingMenuGeneration;
    auto read = [](QPointer<MeetingDocumentController> self, QPointer<MeetingRecordingMenuSource> source,
                   MeetingRecord record, std::uint64_t generation) -> QCoro::Task<> {
        auto reading = source->menu(std::move(record));
        MeetingRecordingMenu menu = co_await std::move(reading);
        if (!self || generation != self->m_recordingMenuGeneration) {
            co_return;
        }
        self->m_recordingMenu = std::move(menu);
        if (self->m_record) {
            self->m_actionsMenu->setCommands(MeetingCommands::groups(*self->m_record, self->commandActions()));
        }
    };
    auto task = read(QPointer<MeetingDocumentController>(this), m_services.recordingMenu, *m_record, generation);
    (void)task;  // a later read or another meeting drops it by its generation
}

void MeetingDocumentController::publish()
{
    refreshRecordingMenu(false);
    if (m_record) {
        m_actionsMenu->setCommands(MeetingCommands::groups(*m_record, commandActions()));
    }
    Q_EMIT viewChanged();
}

// For QML

QString MeetingDocumentController::slug() const
{
    return m_record ? qs(m_record->slug) : QString();
}

QString MeetingDocumentController::title() const
{
    return m_record ? qs(m_record->title) : QString();
}

QString MeetingDocumentController::subtitle() const
{
    return m_record ? qs(MeetingsListFormatting::detailSubtitle(*m_record)) : QString();
}

QString MeetingDocumentController::body() const
{
    if (!m_record) {
        return QStringLiteral("progress");
    }
    if (shownPlaceholder()) {
        return QStringLiteral("placeholder");
    }
    const MeetingDetailContent* content = loadedContent();
    if (content) {
        const bool showsProtocol = content->protocolBody && shownTab() == MeetingDetailTab::protocolDoc;
        return showsProtocol && content->linkedProtocolBody() ? QStringLiteral("summary") : QStringLiteral("transcript");
    }
    if (m_model && m_model->core().shownRecordID() == m_record->slug
        && m_model->core().phase().kind == MeetingDetailModelCore::Phase::Kind::failed) {
        return QStringLiteral("failed");
    }
    return QStringLiteral("progress");
}

QVariantMap MeetingDocumentController::placeholder() const
{
    const auto shown = shownPlaceholder();
    if (!shown) {
        return {};
    }
    return {{QStringLiteral("title"), qs(shown->title)},
            {QStringLiteral("symbol"), qs(shown->systemImage)},
            {QStringLiteral("message"), qs(shown->message)},
            {QStringLiteral("actionTitle"),
             placeholderOffersButton() ? qs(shown->action->title) : QString()}};
}

QVariantMap MeetingDocumentController::plate() const
{
    // On the placeholder only where the Summary tab is, or would be, shown.
    const auto presentation = summaryPlate();
    if (!presentation) {
        return {};
    }
    QVariantList actions;
    for (const auto& action : presentation->actions) {
        using Kind = SummaryPlatePresentation::Action::Kind;
        QVariantMap entry;
        switch (action.kind) {
        case Kind::update:
            entry = {{QStringLiteral("title"), QStringLiteral("Update Summary")},
                     {QStringLiteral("identifier"), QStringLiteral("meetings-update-protocol")},
                     {QStringLiteral("command"), QStringLiteral("update")}};
            break;
        case Kind::tryAgain:
            entry = {{QStringLiteral("title"), QStringLiteral("Try Again")},
                     {QStringLiteral("identifier"), QStringLiteral("meetings-update-protocol")},
                     {QStringLiteral("command"), QStringLiteral("update")}};
            break;
        case Kind::openSettings: {
            const bool model = action.row == SummaryPlatePresentation::SettingsRow::summaryModel;
            entry = {{QStringLiteral("title"), QStringLiteral("Open Settings")},
                     {QStringLiteral("identifier"), model ? QStringLiteral("meetings-open-model-settings")
                                                          : QStringLiteral("meetings-open-protocol-settings")},
                     {QStringLiteral("command"), model ? QStringLiteral("summaryModel") : QStringLiteral("summaryProvider")}};
            break;
        }
        }
        actions.push_back(entry);
    }
    return {{QStringLiteral("attention"), presentation->tone == SummaryPlatePresentation::Tone::attention},
            {QStringLiteral("message"), qs(presentation->message)},
            {QStringLiteral("detail"), qs(presentation->detail.value_or(std::string()))},
            {QStringLiteral("actions"), actions}};
}

QString MeetingDocumentController::failureMessage() const
{
    return m_model ? m_model->failureMessage() : QString();
}

bool MeetingDocumentController::showsStrip() const
{
    return m_record && m_record->ladder.headline().has_value();
}

QString MeetingDocumentController::statusLabel() const
{
    return m_record ? qs(MeetingsListFormatting::statusLabel(MeetingsListFormatting::status(*m_record))) : QString();
}

QVariantList MeetingDocumentController::stageSegments() const
{
    QVariantList segments;
    if (!m_record) {
        return segments;
    }
    for (const auto& step : m_record->ladder.steps) {
        segments.push_back(qs(std::string(MeetingStagePresentation::toString(MeetingStagePresentation::segmentStyle(step.status)))));
    }
    return segments;
}

QVariantList MeetingDocumentController::stepRows() const
{
    QVariantList rows;
    if (!m_record) {
        return rows;
    }
    for (const auto& row : ProcessingStepsStrip::rows(m_record->ladder)) {
        rows.push_back(QVariantMap {{QStringLiteral("title"), qs(row.title)},
                                    {QStringLiteral("detail"), qs(row.detail.value_or(std::string()))},
                                    {QStringLiteral("symbol"), qs(row.symbol)},
                                    {QStringLiteral("running"), row.running},
                                    {QStringLiteral("dimmed"), row.dimmed},
                                    {QStringLiteral("style"), qs(std::string(MeetingStagePresentation::toString(row.style)))}});
    }
    return rows;
}

QString MeetingDocumentController::captureNoticeTop() const
{
    if (!m_record || m_record->hasAudio || shownTab() != MeetingDetailTab::transcript) {
        return {};
    }
    return qs(CaptureEvidencePresentation::message(m_record->captureEvidence).value_or(std::string()));
}

QString MeetingDocumentController::captureNoticeBottom() const
{
    if (!m_record || !m_record->hasAudio) {
        return {};
    }
    return qs(CaptureEvidencePresentation::message(m_record->captureEvidence).value_or(std::string()));
}

QVariantList MeetingDocumentController::postSaveWarnings() const
{
    QVariantList warnings;
    if (!m_services.transcriptService || !m_record) {
        return warnings;
    }
    const auto& sets = m_services.transcriptService->postSaveWarningSets();
    const auto found = sets.find(m_record->slug);
    if (found == sets.end()) {
        return warnings;
    }
    for (const auto warning : found->second) {
        const QString message = warning == MeetingTranscriptPostSaveWarning::speakerRenameFailed
            ? QStringLiteral("The speaker rename couldn't be saved. The transcript is unchanged.")
            : QStringLiteral("The correction couldn't be undone. The transcript is unchanged.");
        warnings.push_back(QVariantMap {{QStringLiteral("warning"), int(warning)}, {QStringLiteral("message"), message}});
    }
    return warnings;
}

bool MeetingDocumentController::showsProfileRepairWarning() const
{
    return m_services.speakerRepair && m_record && m_services.speakerRepair->hasProfileRepairWarning(m_record->slug);
}

bool MeetingDocumentController::showsMissingVoiceSampleNote() const
{
    return m_services.speakerRepair && m_record && m_services.speakerRepair->needsNewEvidence(m_record->slug);
}

QString MeetingDocumentController::templateLabel() const
{
    return m_record ? qs(ProtocolTemplatePresentation::name(m_record->protocolTemplateID, m_templates)) : QString();
}

QVariantList MeetingDocumentController::templateChoices() const
{
    QVariantList choices;
    if (!m_record) {
        return choices;
    }
    for (const auto& choice : ProtocolTemplatePresentation::choices(m_templates, m_record->protocolTemplateID)) {
        choices.push_back(QVariantMap {{QStringLiteral("id"), qs(choice.id)},
                                       {QStringLiteral("name"), qs(choice.name)},
                                       {QStringLiteral("checked"), choice.id == m_record->protocolTemplateID}});
    }
    return choices;
}

QString MeetingDocumentController::currentLanguage() const
{
    return m_record ? qs(SummaryLanguagePresentation::current(*m_record, defaultSummaryLanguage())) : QString();
}

QVariantList MeetingDocumentController::languageEntries() const
{
    QVariantList entries;
    if (!m_record) {
        return entries;
    }
    const std::string current = SummaryLanguagePresentation::current(*m_record, defaultSummaryLanguage());
    for (const auto& entry : SummaryLanguagePresentation::entries(current, defaultSummaryLanguage())) {
        entries.push_back(QVariantMap {{QStringLiteral("name"), qs(entry.name)},
                                       {QStringLiteral("label"), qs(entry.label)},
                                       {QStringLiteral("checked"), entry.checked},
                                       {QStringLiteral("dividerAfter"), entry.dividerAfter}});
    }
    return entries;
}

QVariantMap MeetingDocumentController::transport() const
{
    using Content = PlaybackTransportPresentation::Content;
    const auto bar = transportPresentation();
    QString content;
    switch (bar.content) {
    case Content::none:
        content = QStringLiteral("none");
        break;
    case Content::player:
        content = QStringLiteral("player");
        break;
    case Content::download:
        content = QStringLiteral("download");
        break;
    case Content::disconnected:
        content = QStringLiteral("disconnected");
        break;
    case Content::downloading:
        content = QStringLiteral("downloading");
        break;
    case Content::resolving:
        content = QStringLiteral("resolving");
        break;
    }
    return {{QStringLiteral("content"), content},
            {QStringLiteral("message"), qs(bar.message)},
            {QStringLiteral("isPlaying"), bar.isPlaying},
            {QStringLiteral("currentTime"), bar.currentTime},
            {QStringLiteral("duration"), bar.duration},
            {QStringLiteral("currentText"), qs(PlaybackTimeFormatting::clock(bar.currentTime))},
            {QStringLiteral("durationText"), qs(PlaybackTimeFormatting::clock(bar.duration))}};
}

QString MeetingDocumentController::unnamedSpeakersNotice() const
{
    if (!m_record || !m_record->awaitingSpeakerNames) {
        return {};
    }
    return qs(TranscriptNotices::unnamedSpeakers(m_unnamedCount));
}

QVariantMap MeetingDocumentController::correctionSheetMap() const
{
    if (!m_sheet) {
        return {};
    }
    QStringList matches;
    for (const auto& text : m_sheet->presentation.matchTexts) {
        matches.push_back(qs(text));
    }
    return {{QStringLiteral("id"), qs(m_sheet->id())},
            {QStringLiteral("recognizedText"), qs(m_sheet->presentation.recognizedText)},
            {QStringLiteral("currentVisibleText"), qs(m_sheet->selection.text)},
            {QStringLiteral("initialCorrectedText"), qs(m_sheet->presentation.initialCorrectedText)},
            {QStringLiteral("matchTexts"), matches},
            {QStringLiteral("isSaving"), m_isApplyingCorrection},
            {QStringLiteral("errorMessage"), qs(m_correctionError.value_or(std::string()))}};
}

QTextDocument* MeetingDocumentController::summaryDocument() const
{
    return m_summaryText ? m_summaryText->document() : nullptr;
}

void MeetingDocumentController::syncSummaryDocument()
{
    if (m_snapshot->protocolMarkdown == m_summaryMarkdown) {
        return;
    }
    m_summaryMarkdown = m_snapshot->protocolMarkdown;
    showSummaryText();
}

bool MeetingDocumentController::eventFilter(QObject* watched, QEvent* event)
{
    // The summary's colours are the palette's when it was drawn: a new palette draws it again.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()) {
        m_summaryText = nullptr;
        m_summaryTexts.clear();
        showSummaryText();
    }
    return QObject::eventFilter(watched, event);
}

void MeetingDocumentController::SummaryTextDeleter::operator()(SummaryTextDocument* text) const
{
    if (auto document = text->takeDocument()) {
        document.release()->deleteLater();
    }
    std::default_delete<SummaryTextDocument> {}(text);
}

void MeetingDocumentController::showSummaryText()
{
    const auto& styled = m_find.summaryDocument();
    SummaryTextDocument* shown = nullptr;
    if (styled && m_summaryMarkdown) {
        if (SummaryText* cached = m_summaryTexts.find(*m_summaryMarkdown)) {
            shown = cached->get();
        } else {
            auto made = std::make_unique<SummaryTextDocument>(*styled);
            shown = m_summaryTexts.insert(*m_summaryMarkdown, SummaryText(made.release())).get();
        }
    }
    if (shown == m_summaryText) {
        return;
    }
    m_summaryText = shown;
    Q_EMIT summaryDocumentChanged();
}

QVariantList MeetingDocumentController::summaryHighlights() const
{
    QVariantList highlights;
    if (!m_summaryText) {
        return highlights;
    }
    for (const auto& match : m_find.protocolMatches()) {
        const auto [begin, end] = m_summaryText->range(match.location.begin, match.location.end);
        highlights.push_back(QVariantMap {{QStringLiteral("begin"), begin}, {QStringLiteral("end"), end}});
    }
    return highlights;
}

int MeetingDocumentController::summaryCurrentMatch() const
{
    const auto current = m_find.currentMatch();
    if (!current || !m_summaryText) {
        return -1;
    }
    const auto matches = m_find.protocolMatches();
    const auto found = std::find_if(matches.begin(), matches.end(),
                                    [&](const DocumentSearchMatch& match) { return match.id == current->id; });
    return found == matches.end() ? -1 : int(found - matches.begin());
}
