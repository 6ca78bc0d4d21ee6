#include "MainWindow/UI/MainWindowModel.h"

#include "Detection/CallDetectionTexts.h"
#include "Detection/WatchingController.h"
#include "MainWindow/FileDropPresentation.h"
#include "MainWindow/UI/AddMeetingSheetModel.h"
#include "MainWindow/UI/DroppedFiles.h"
#include "MainWindow/Workspaces/UI/WorkspaceRows.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Search/MeetingSearchNavigator.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/RecordingGateCoordinator.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "UI/ToastCenter.h"
#include "UI/ToastPresentation.h"

#include <QUuid>
#include <QtQml/qqmlextensionplugin.h>
#include <QVariantMap>

#include <algorithm>
#include <cctype>
#include <sstream>

TALLYHOLLOW_LOG(mainWindowLog, "MainWindow")

// The library sections and workspace views are part of the main window wherever it is built.
Q_IMPORT_QML_PLUGIN(Tallyhollow_LibraryPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_WorkspacesPlugin)

namespace {

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

MainWindowModel::MainWindowModel(MainWindowServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    m_section = MainSections::restored(m_services.settings->mainSelectedSection().toStdString());
    // A change written anywhere switches the page; a stored hidden section shows Home.
    connect(m_services.settings, &AppSettings::mainSelectedSectionChanged, this, [this] {
        const std::string stored = m_services.settings->mainSelectedSection().toStdString();
        if (stored == MainSections::rawValue(m_section)) return;  // its own write: Ask (hidden) stays shown
        const MainSection next = MainSections::restored(stored);
        if (next != m_section) {
            m_section = next;
            Q_EMIT sectionChanged();
        }
    });
    connect(m_services.settings, &AppSettings::activeWorkspaceIDChanged, this, [this] {
        // The section's pages are rebuilt for the new workspace; the selection belongs to the old one.
        setMeetingsSelection({});
        Q_EMIT workspacesChanged();
    });
    connect(m_services.workspaces, &WorkspacesStore::workspacesChanged, this, &MainWindowModel::workspacesChanged);
    if (m_services.meetings) {
        connect(m_services.meetings, &MeetingsStore::hasScannedChanged, this, &MainWindowModel::workspacesChanged);
        connect(m_services.meetings, &MeetingsStore::meetingsChanged, this, &MainWindowModel::workspacesChanged);
    }
    if (m_services.watching) {
        connect(m_services.watching, &WatchingController::stateChanged, this, &MainWindowModel::callDetectionChanged);
    }
    NotificationBus& bus = *m_services.notifications;
    bus.observe(AppNotificationName::showAddMeetingInMain, this, [this](const NotificationUserInfo&) {
        if (m_services.vaultLocked) return;
        openAddSheet({});
    });
    bus.observe(AppNotificationName::showMeetingInMain, this, [this](const NotificationUserInfo& info) {
        const auto slug = info.constFind(AppNotificationKey::meetingSlug);
        if (slug == info.constEnd()) return;
        setMeetingsSelection({*slug});
        setSection(MainSection::meetings);
    });
    bus.observe(AppNotificationName::showDictionaryTermInMain, this,
                [this](const NotificationUserInfo&) { setSection(MainSection::dictionary); });
    callDetectionChanged();
}

MainWindowModel::~MainWindowModel() = default;

QVariantList MainWindowModel::sections() const
{
    QVariantList rows;
    for (const MainSection section : MainSections::visible()) {
        QVariantMap row;
        row.insert(QStringLiteral("rawValue"), qs(MainSections::rawValue(section)));
        row.insert(QStringLiteral("title"), qs(MainSections::title(section)));
        row.insert(QStringLiteral("symbol"), qs(MainSections::systemImage(section)));
        row.insert(QStringLiteral("a11yID"), QString::fromStdString(MainSections::accessibilityID(section)));
        rows.push_back(row);
    }
    return rows;
}

void MainWindowModel::setSection(MainSection section)
{
    if (section == m_section) return;
    m_section = section;
    // Only a change of the selection writes the setting; a failed write is announced there.
    (void)m_services.settings->setMainSelectedSection(qs(MainSections::rawValue(section)));
    Q_EMIT sectionChanged();
}

void MainWindowModel::selectSection(const QString& rawValue)
{
    if (const auto section = MainSections::fromRawValue(rawValue.toStdString())) setSection(*section);
}

void MainWindowModel::setMeetingsSelection(const QStringList& slugs)
{
    if (slugs == m_meetingsSelection) return;
    m_meetingsSelection = slugs;
    Q_EMIT meetingsSelectionChanged();
}

// --- Workspaces ------------------------------------------------------------------------------

WorkspaceSwitcherPresentation MainWindowModel::workspacePresentation() const
{
    // No count until the first scan: an empty list is not yet "No meetings".
    std::optional<int> count;
    if (m_services.meetings && m_services.meetings->hasScanned()) count = int(m_services.meetings->meetings().size());
    return WorkspaceSwitcherPresentation::compute(m_services.workspaces->workspaces(),
                                                  WorkspaceID {activeWorkspaceID().toStdString()}, count);
}

QVariantList MainWindowModel::workspaceRows() const
{
    return WorkspaceRows::rows(workspacePresentation());
}

QVariantMap MainWindowModel::activeWorkspace() const
{
    return WorkspaceRows::row(workspacePresentation().active);
}

QString MainWindowModel::activeWorkspaceID() const
{
    return m_services.settings->activeWorkspaceID();
}

QString MainWindowModel::activeWorkspaceLabelText() const
{
    return QString::fromStdString(
        activeWorkspaceLabel(m_services.workspaces->workspaces(), WorkspaceID {activeWorkspaceID().toStdString()}));
}

QString MainWindowModel::activeWorkspaceColorCode() const
{
    return WorkspaceRows::colorCode(workspacePresentation().active.color);
}

QString MainWindowModel::activeWorkspaceInitials() const
{
    return QString::fromStdString(workspacePresentation().active.initials);
}

QString MainWindowModel::meetingCountText() const
{
    return QString::fromStdString(workspacePresentation().subtitle.value_or(""));
}

QString MainWindowModel::nextWorkspaceShortcut() const
{
    return QString::fromStdString(WorkspaceShortcutText::nextShortcut(m_services.workspaces->workspaces().size()).value_or(""));
}

void MainWindowModel::switchWorkspace(const QString& id)
{
    if (id.isEmpty() || !m_services.switchWorkspace) return;
    m_services.switchWorkspace(WorkspaceID {id.toStdString()});
}

void MainWindowModel::switchWorkspaceFromMenu(const QString& id)
{
    (void)m_services.settings->markWorkspaceMenuUsed();
    switchWorkspace(id);
}

void MainWindowModel::beginNewWorkspace()
{
    const auto presentation =
        WorkspaceEditorPresentation::add(WorkspaceShortcutText::nextShortcut(m_services.workspaces->workspaces().size()));
    if (m_workspaceEditor) {
        m_workspaceEditor->setError({});
        m_workspaceEditor->present(presentation);
        return;
    }
    // Closed from inside its own confirm or cancel: deleted once that call has returned.
    m_workspaceEditor = std::unique_ptr<WorkspaceEditorModel, DeleteLater>(
        std::make_unique<WorkspaceEditorModel>(
            presentation, [this](const WorkspaceDraft& draft) { confirmWorkspaceEditor(draft); },
            [this] { cancelWorkspaceEditor(); })
            .release());
    Q_EMIT workspaceEditorChanged();
}

void MainWindowModel::confirmWorkspaceEditor(const WorkspaceDraft& draft)
{
    if (!m_workspaceEditor || !m_services.createWorkspace) return;
    const auto created = m_services.createWorkspace(QString::fromStdString(draft.name).trimmed().toStdString(), draft.color);
    if (!created) {
        // The sheet stays open with the user's input and says why.
        m_workspaceEditor->setError(QString::fromStdString(created.error().userMessage()));
        return;
    }
    cancelWorkspaceEditor();
}

void MainWindowModel::cancelWorkspaceEditor()
{
    if (!m_workspaceEditor) return;
    m_workspaceEditor.reset();
    Q_EMIT workspaceEditorChanged();
}

void MainWindowModel::manageWorkspaces()
{
    if (m_services.manageWorkspaces) m_services.manageWorkspaces();
}

// --- Toolbar ---------------------------------------------------------------------------------

CallDetectionSnapshot MainWindowModel::readCallDetection() const
{
    if (m_services.callDetection) return m_services.callDetection();
    CallDetectionSnapshot snapshot;
    if (!m_services.watching) return snapshot;
    snapshot.isWatching = m_services.watching->isWatching();
    const WatchLoop* loop = m_services.watching->watchLoop();
    if (!loop) return snapshot;
    switch (loop->state()) {
    case WatchLoopPhase::idle: break;
    case WatchLoopPhase::watching: snapshot.state = TranscriberState::watching; break;
    case WatchLoopPhase::recording: snapshot.state = TranscriberState::recording; break;
    case WatchLoopPhase::error: snapshot.state = TranscriberState::error; break;
    }
    snapshot.manualRecording = loop->manualRecordingInfo().has_value();
    snapshot.recordingFailed = loop->state() == WatchLoopPhase::watching && loop->lastError().has_value();
    if (loop->isAutoRecording() && loop->activeAutoMeeting()) {
        snapshot.autoRecordingAppName = loop->activeAutoMeeting()->candidate.appName;
        snapshot.canIgnoreAutoRecording = loop->canStopAndIgnoreCurrentCall();
    }
    return snapshot;
}

void MainWindowModel::callDetectionChanged()
{
    const CallDetectionSnapshot now = readCallDetection();
    auto pill = StatusPillPresentation::compute(now.state, now.isWatching, now.recordingFailed);
    auto record = ToolbarRecordPresentation::compute(now.state, now.manualRecording);
    std::optional<QString> appName;
    if (now.autoRecordingAppName) appName = QString::fromStdString(*now.autoRecordingAppName);
    const std::optional<QString> ignorable = now.canIgnoreAutoRecording ? appName : std::nullopt;
    if (pill != m_pill || record != m_record || now.isWatching != m_isWatching || ignorable != m_ignorableApp) {
        m_pill = std::move(pill);
        m_record = std::move(record);
        m_isWatching = now.isWatching;
        m_ignorableApp = ignorable;
        Q_EMIT toolbarChanged();
    }
    if (appName != m_autoAppName) {
        m_autoAppName = appName;
        // The question was about one application's call: another one, or none, closes it unanswered.
        if (m_pendingStopAndIgnore && m_autoAppName != m_pendingStopAndIgnore) setPendingStopAndIgnore(std::nullopt);
    }
}

QString MainWindowModel::pillTone() const
{
    switch (m_pill.tone) {
    case StatusPillPresentation::Tone::green: return QStringLiteral("green");
    case StatusPillPresentation::Tone::red: return QStringLiteral("red");
    case StatusPillPresentation::Tone::blue: return QStringLiteral("blue");
    case StatusPillPresentation::Tone::gray: return QStringLiteral("gray");
    }
    return QStringLiteral("gray");
}

QString MainWindowModel::stopAndIgnoreTitle() const
{
    return QString::fromStdString(StopAndIgnoreLabel::title(m_ignorableApp.value_or(QString()).toStdString()));
}

QString MainWindowModel::stopAndIgnoreButtonText() const
{
    return QString::fromStdString(StopAndIgnoreLabel::buttonText(stopAndIgnoreTitle().toStdString()));
}

QString MainWindowModel::stopAndIgnoreMessage() const
{
    return QString::fromStdString(StopAndIgnoreCopy::message(pendingStopAndIgnore().toStdString()));
}

void MainWindowModel::pressRecord()
{
    // Decided at the press: a manual recording that ended meanwhile falls through to the
    // automatic stop, which does nothing when nothing records.
    if (!m_record.isStop) {
        if (m_services.recordApp) m_services.recordApp();
        return;
    }
    if (!m_services.watching) return;
    const WatchLoop* loop = m_services.watching->watchLoop();
    if (loop && loop->manualRecordingInfo()) {
        m_services.watching->stopManualRecording();
    } else {
        m_services.watching->stopAutoRecording();
    }
}

void MainWindowModel::setPendingStopAndIgnore(std::optional<QString> name)
{
    if (name == m_pendingStopAndIgnore) return;
    m_pendingStopAndIgnore = std::move(name);
    Q_EMIT pendingStopAndIgnoreChanged();
}

void MainWindowModel::pressStopAndIgnore()
{
    if (m_ignorableApp) setPendingStopAndIgnore(m_ignorableApp);
}

void MainWindowModel::confirmStopAndIgnore()
{
    const QString name = pendingStopAndIgnore();
    setPendingStopAndIgnore(std::nullopt);
    WatchLoop* loop = m_services.watching ? m_services.watching->watchLoop() : nullptr;
    if (!loop) return;
    // The loop acts only while the recording still belongs to that application.
    const bool ignored = loop->stopAndIgnoreCurrentCall(name.toStdString());
    qCInfo(mainWindowLog).noquote() << logging::Line("stop_and_ignore").field("ignored", ignored).text();
}

void MainWindowModel::cancelStopAndIgnore()
{
    setPendingStopAndIgnore(std::nullopt);
}

void MainWindowModel::openSettings()
{
    if (m_services.openSettings) m_services.openSettings();
}

// --- Menus -----------------------------------------------------------------------------------

void MainWindowModel::startStopCallDetection()
{
    if (m_services.vaultLocked || !m_services.watching) return;
    // Decided at the press, not from the title the menu showed.
    if (m_services.watching->isWatching()) {
        m_services.watching->toggleWatching();
    } else if (m_services.recordingGate) {
        m_services.recordingGate->requestCallDetection();
    }
}

void MainWindowModel::recordApp()
{
    if (!m_services.vaultLocked && m_services.recordApp) m_services.recordApp();
}

void MainWindowModel::nameSpeakers()
{
    if (m_services.nameSpeakers) m_services.nameSpeakers();
}

void MainWindowModel::addMeetingFromFile()
{
    if (m_services.vaultLocked) return;
    if (m_services.showMain) m_services.showMain();
    m_services.notifications->post(AppNotificationName::showAddMeetingInMain);
}

void MainWindowModel::showShortcuts()
{
    if (m_services.showShortcuts) m_services.showShortcuts();
}

void MainWindowModel::showSetupGuide()
{
    if (m_services.showSetupGuide) m_services.showSetupGuide();
}

void MainWindowModel::showLicenses()
{
    if (m_services.showLicenses) m_services.showLicenses();
}

void MainWindowModel::openDocumentation()
{
    if (m_services.openURL) m_services.openURL(QString::fromStdString(MainMenuPresentation::documentationURL()));
}

void MainWindowModel::sendFeedback()
{
    if (m_services.openURL) {
        m_services.openURL(QString::fromStdString(MainMenuPresentation::feedbackURL(m_services.appVersion)));
    }
}

void MainWindowModel::quit()
{
    if (m_services.watching && m_services.watching->watchLoop()) m_services.watching->watchLoop()->stop();
    if (m_services.quit) m_services.quit();
}

// --- Adding meetings -------------------------------------------------------------------------

void MainWindowModel::requestAddMeeting()
{
    if (!m_services.vaultLocked) openAddSheet({});
}

void MainWindowModel::openAddSheet(std::vector<std::filesystem::path> urls)
{
    AddMeetingDraft draft {std::move(urls), {}, WorkspaceID {activeWorkspaceID().toStdString()}, false, false};
    auto probe = m_services.probe ? m_services.probe : AddMeetingSheetModel::Probe(AddMeetingFileProbe::probe);
    // A new request replaces an open sheet with a fresh one.
    auto sheet = std::make_unique<AddMeetingSheetModel>(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                        std::move(draft), m_services.workspaces->workspaces(),
                                                        m_services.ffmpegAvailable, std::move(probe));
    connect(sheet.get(), &AddMeetingSheetModel::cancelled, this, &MainWindowModel::closeAddSheet);
    connect(sheet.get(), &AddMeetingSheetModel::confirmed, this,
            [this](const AddMeetingDraft& confirmed) { performAdd(confirmed); });
    std::unique_ptr<AddMeetingSheetModel> previous = std::exchange(m_addSheet, std::move(sheet));
    Q_EMIT addSheetChanged();
    if (previous) previous.release()->deleteLater();  // QML may still hold it this turn
}

void MainWindowModel::closeAddSheet()
{
    if (!m_addSheet) return;
    m_addSheet.release()->deleteLater();  // called from the sheet's own signal
    Q_EMIT addSheetChanged();
}

void MainWindowModel::showAddedToast(std::size_t count, const WorkspaceID& workspace)
{
    if (!m_services.toasts) return;
    const auto record = m_services.workspaces->workspace(workspace);
    const std::string name = record ? record->name : workspace.rawValue;
    showPlainToast(QString::fromStdString(ToastPresentation::added(int(count), name)));
}

void MainWindowModel::showPlainToast(const QString& message)
{
    if (m_services.toasts) m_services.toasts->show(Toast {QUuid::createUuid(), message, std::nullopt, {}});
}

QCoro::Task<> MainWindowModel::performAdd(AddMeetingDraft draft)
{
    closeAddSheet();
    if (!m_services.pipeline) co_return;
    QPointer<MainWindowModel> self(this);
    // Named values of the exact parameter types: GCC 12 mishandles temporaries made for a coroutine's arguments.
    std::vector<std::filesystem::path> files = draft.urls;
    std::optional<std::string> title = draft.trimmedTitle();
    const WorkspaceID workspace = draft.workspaceID;
    std::optional<WorkspaceID> target = workspace;
    auto enqueue = m_services.pipeline->enqueueFiles(std::move(files), draft.wasAbsent, std::move(target), std::move(title),
                                                     draft.deleteOriginals);
    const std::vector<QUuid> ids = co_await std::move(enqueue);
    if (!self) co_return;
    if (ids.empty()) {
        // The queue logs its reason; the user still learns that nothing happened.
        showPlainToast(QStringLiteral("Nothing was added. Try again."));
        co_return;
    }
    if (workspace.rawValue != activeWorkspaceID().toStdString()) {
        showAddedToast(ids.size(), workspace);
        co_return;
    }
    if (m_services.meetings) {
        auto refreshing = m_services.meetings->refresh();
        co_await std::move(refreshing);
        if (!self) co_return;
    }
    if (PipelineQueue* queue = m_services.pipeline->queue()) {
        const auto job = queue->job(ids.front());
        if (job && job->namingSlug) {
            setMeetingsSelection({QString::fromStdString(*job->namingSlug)});
            setSection(MainSection::meetings);
        }
    }
    if (ids.size() >= 2) showAddedToast(ids.size(), workspace);
}

// --- Drop zone -------------------------------------------------------------------------------

void MainWindowModel::setDropVerdict(std::optional<ImportDropPolicy::Verdict> verdict)
{
    if (verdict == m_dropVerdict) return;
    m_dropVerdict = std::move(verdict);
    Q_EMIT dropChanged();
}

void MainWindowModel::hoverDrop(const QList<QUrl>& urls)
{
    if (m_services.vaultLocked) return;  // the locked screen takes no drops and shows no overlay
    // URLs the drag does not give out yet count as acceptable; the drop itself decides.
    const auto paths = DroppedFiles::paths(urls);
    setDropVerdict(paths.empty() ? ImportDropPolicy::Verdict::accept({})
                                 : ImportDropPolicy::verdict(DroppedFiles::items(paths), m_services.ffmpegAvailable));
}

void MainWindowModel::exitDrop()
{
    setDropVerdict(std::nullopt);
}

void MainWindowModel::performDrop(const QList<QUrl>& urls)
{
    setDropVerdict(std::nullopt);
    if (m_services.vaultLocked) return;
    const auto verdict = DroppedFiles::verdict(urls, m_services.ffmpegAvailable);
    if (verdict.isAccept()) openAddSheet(*verdict.accepted);
}

QString MainWindowModel::dropHeadline() const
{
    if (!m_dropVerdict) return {};
    return QString::fromStdString(
        FileDropPresentation::make(*m_dropVerdict, activeWorkspaceLabelText().toStdString(), m_services.ffmpegAvailable).headline);
}

QString MainWindowModel::dropDetail() const
{
    if (!m_dropVerdict) return {};
    return QString::fromStdString(
        FileDropPresentation::make(*m_dropVerdict, activeWorkspaceLabelText().toStdString(), m_services.ffmpegAvailable).detail);
}

QString MainWindowModel::dropHint() const
{
    if (!m_dropVerdict) return {};
    return QString::fromStdString(
        FileDropPresentation::make(*m_dropVerdict, activeWorkspaceLabelText().toStdString(), m_services.ffmpegAvailable)
            .hint.value_or(""));
}

// --- Home and Ask ----------------------------------------------------------------------------

void MainWindowModel::openCitation(const QString& slug, const QString& quote, int turnIndex)
{
    if (m_services.searchNavigator) {
        m_services.searchNavigator->request(slug.toStdString(), quote.toStdString(),
                                            MeetingSearchTarget::transcript(std::int64_t(turnIndex)));
    }
    // The window's own handler selects the meeting and shows Meetings.
    m_services.notifications->post(AppNotificationName::showMeetingInMain, {{AppNotificationKey::meetingSlug, slug}});
}

void MainWindowModel::performSetupTask(SetupTask task)
{
    const auto run = [](const std::function<void()>& action) {
        if (action) action();
    };
    switch (task) {
    case SetupTask::microphone: run(m_services.checkMicrophoneAccess); return;
    case SetupTask::summaryModel: run(m_services.downloadSummaryModel); return;
    case SetupTask::summaryProvider: run(m_services.chooseSummaryProvider); return;
    case SetupTask::transcription: return;
    case SetupTask::transferCode: run(m_services.openTransferCodeSettings); return;
    case SetupTask::firstMeeting:
        // "Start" only ever starts: with call detection already on, a toggle would switch it off.
        if (m_services.watching && !m_services.watching->isWatching() && m_services.recordingGate) {
            m_services.recordingGate->requestCallDetection();
        }
        return;
    }
}
