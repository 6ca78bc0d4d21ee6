#pragma once

#include "LiveCaptions/LiveCaptionsComposition.h"
#include "Naming/Voices/VoicePseudonymizer.h"

#include "Support/AppPaths.h"
#include "Support/CancellationToken.h"
#include "Support/Platform/NotificationBus.h"
#include "Vault/MeetingsVaultFailure.h"
#include "Vault/VaultComposition.h"
#include "MenuBar/MenuBarPanelSnapshot.h"
#include "MenuBar/WatchLoopStatus.h"
#include "UI/DesktopAppearance.h"
#include "UI/ReduceMotion.h"
#include "Meetings/Operations/Workspaces.h"
#include "Meetings/Database/ProcessingHold.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <QUuid>
#include <QCoro/QCoroTask>

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

class RecognitionStatsLog;
struct DesktopHandOffError;
class RetentionSweeper;
struct StorageServices;
struct OffloadServices;
class OffloadRecordingMenu;
class MeetingReprocessService;
class AppNotifying;
class AudioInputProcessDiagnosticSpike;
class PermissionDebugLog;
struct DiagnosticLogService;
struct MeetingDocumentWiring;
class UpdateController;
class PermissionsController;
class AppSettings;
class BrookDiarizerFactory;
class AssistantAccessServer;
class ChannelHealthController;
class DesktopNotifications;
class EngineController;
class EnginePreloadScheduler;
class MeetingsDatabase;
class MeetingSearchNavigator;
class MeetingProtocolBackfill;
class MeetingTranscriptService;
class MeetingDetailModel;
class MeetingDocumentFindObject;
class MeetingsStore;
class LogindInhibitor;
class LlamaModelInventory;
class AskIndexer;
struct AskLiveServices;
class LlamaServerSupervisor;
class LocalRuntimeGate;
class ModelWarmupQueue;
class OpsDatabase;
class PipelineController;
class PipelineMeetingRows;
class PipelineStages;
class QNetworkAccessManager;
class QQmlEngine;
class SearchPaletteWindowController;
class RecordingGateCoordinator;
class RPCServerController;
class ToastCenter;
class AppIntentHandler;
class IntentsService;
class WorkspacesStore;
class MeetingMoveService;
class WorkspaceRemovalService;
struct MeetingStageRunner;
class MeetingSpeakerRepairService;
class PipelineRecoveryPasses;
class RecordingStore;
class SerialQueue;
class RecordOnlyCaptureStore;
class WatchingController;
struct PipelineJob;
class SpeakerErasureService;
class PersonExportService;
class LibraryContext;
class PeopleLibraryModel;
class MeetingsSectionModel;
class PeopleSectionModel;
class QTimer;
class SettingsNavigator;
class PowerStateMonitor;

// The one owner of every long-lived service, bound to the main thread, alive until exit.
// Services are constructed in a fixed order as they come into being.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool audioInputDiagnosticSpikeActive READ audioInputDiagnosticSpikeActive NOTIFY
                   audioInputDiagnosticSpikeChanged)
    Q_PROPERTY(bool hasTransferCode READ hasTransferCode WRITE setHasTransferCode NOTIFY hasTransferCodeChanged)
public:
    AppState(const AppPaths& paths, std::unique_ptr<AppSettings> settings, VaultComposition vault,
             const Environment& environment, AppNotifying& notifier, QObject* parent = nullptr);
    ~AppState() override;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    const AppPaths& paths() const noexcept { return m_paths; }
    NotificationBus& notifications() noexcept { return m_notifications; }
    AppSettings& settings() noexcept { return *m_settings; }
    const std::shared_ptr<MeetingsDatabase>& meetingsDB() const noexcept { return m_meetingsDB; }
    OpsDatabase& opsDB() noexcept { return *m_opsDB; }
    MeetingsStore& meetings() noexcept { return *m_meetings; }
    WorkspacesStore& workspaces() noexcept { return *m_workspaces; }
    RecordingGateCoordinator& recordingGate() noexcept { return *m_recordingGate; }
    AppNotifying& notifier() noexcept;
    ChannelHealthController& channelHealth() noexcept { return *m_channelHealth; }
    // The toasts of the main window, which the Settings window shows too.
    ToastCenter& toasts() noexcept { return *m_toasts; }
    // Tells the person, in a toast, what a hand-off to the desktop could not open and where it is.
    std::function<void(const DesktopHandOffError&)> handOffFailed();
    // "Show in Folder" of an export's toast, saying so when no file manager opened.
    std::function<void(const std::vector<std::filesystem::path>&)> revealReporting();
    const RecordingStore& recordingStore() const noexcept { return *m_recordingStore; }
    // Batch and live-caption model warm-ups share this queue, so they never overlap.
    ModelWarmupQueue& modelWarmupQueue() noexcept { return *m_modelWarmupQueue; }
    EngineController& engineController() noexcept { return *m_engineController; }
    PipelineController& pipeline() noexcept { return *m_pipeline; }
    // The local model runtime: the pipeline, summaries and Ask use it only through this gate.
    LocalRuntimeGate& localRuntimeGate() noexcept;
    LlamaModelInventory& localModels() noexcept { return *m_localModels; }
    // Keeps the Ask index current; its launch task starts it, holds and meeting changes wake it.
    AskIndexer& askIndexer() noexcept { return *m_askIndexer; }
    // What Ask's threads and indexer reach.
    AskLiveServices askServices();

    const VaultComposition& vault() const noexcept { return m_vault; }
    // Why the start was degraded; fixed for the run. The vault-locked flag follows it.
    std::optional<MeetingsVaultFailure> meetingsStoreFailure() const noexcept { return m_meetingsStoreFailure; }
    bool vaultLocked() const noexcept { return m_meetingsStoreFailure.has_value(); }

    bool hasTransferCode() const noexcept { return m_hasTransferCode; }
    void setHasTransferCode(bool value);

    std::optional<QUuid> selectedNamingJobID() const { return m_selectedNamingJobID; }
    void setSelectedNamingJobID(std::optional<QUuid> jobID);

    // The one hand-over that opens a meeting at a search hit.
    MeetingSearchNavigator& searchNavigator() noexcept { return *m_searchNavigator; }
    // Where an opened palette hit is brought forward; the scenes are the caller's.
    struct WindowFocus {
        std::function<void()> main;
        std::function<void(const QString& slug)> meeting;
    };
    // The open-palette action: builds the palette the first time, then shows it.
    void showSearchPalette(QQmlEngine& engine, const WindowFocus& focus);
    SearchPaletteWindowController* searchPalette() const noexcept { return m_searchPalette.get(); }

    bool audioInputDiagnosticSpikeActive() const noexcept { return m_audioInputDiagnosticSpike; }
    // The switch that runs the assistant access server while the user consents.
    RPCServerController& assistantAccess() noexcept { return *m_assistantAccess; }
    // A new server over this state's data, with the token file's token; none without a token.
    std::unique_ptr<AssistantAccessServer> buildAssistantAccessServer();
    // The audio-input diagnostic mode; a second call does nothing.
    void startAudioInputDiagnosticSpike();

    // A fresh diarizer per use, for the processing queue and speaker repair.
    BrookDiarizerFactory& diarizerFactory() noexcept { return *m_diarizerFactory; }
    // The permission health that recording starts and the permission views use.
    PermissionsController& permissions() noexcept { return *m_permissions; }

Q_SIGNALS:
    void selectedNamingJobIDChanged();
    void audioInputDiagnosticSpikeChanged();
    void hasTransferCodeChanged();

private:
    void buildPermissions();
    const AppPaths m_paths;
    NotificationBus m_notifications;
    std::unique_ptr<AppSettings> m_settings;
    AppNotifying* m_notifier;  // the root application's notification layer
    VaultComposition m_vault;
    std::optional<MeetingsVaultFailure> m_meetingsStoreFailure;
    bool m_hasTransferCode = false;
    std::uint16_t m_assistantAPIPort = 0;
    std::optional<QUuid> m_selectedNamingJobID;
    bool m_audioInputDiagnosticSpike = false;
    std::shared_ptr<MeetingsDatabase> m_meetingsDB;
    std::shared_ptr<OpsDatabase> m_opsDB;
    std::unique_ptr<MeetingsStore> m_meetings;
    std::unique_ptr<ChannelHealthController> m_channelHealth;
    std::unique_ptr<RecordingGateCoordinator> m_recordingGate;
    std::unique_ptr<ToastCenter> m_toasts;

    std::unique_ptr<ModelWarmupQueue> m_modelWarmupQueue;
    std::unique_ptr<EngineController> m_engineController;
    std::unique_ptr<EnginePreloadScheduler> m_enginePreload;
    std::unique_ptr<MeetingSearchNavigator> m_searchNavigator;
    std::unique_ptr<SearchPaletteWindowController> m_searchPalette;  // from the first open-palette action
    std::unique_ptr<LogindInhibitor> m_inhibitor;
    std::unique_ptr<BrookDiarizerFactory> m_diarizerFactory;  // before the pipeline, which uses it
    std::unique_ptr<PipelineController> m_pipeline;

    // Built at start, started by the first lease; strays of an earlier run are reaped at launch.
    void setUpLocalRuntime();
    std::unique_ptr<LlamaModelInventory> m_localModels;
    std::shared_ptr<LlamaServerSupervisor> m_localRuntime;  // shared: summary generators hold it during a call
    std::unique_ptr<QNetworkAccessManager> m_networkSession;  // shared by the summary back ends
    std::unique_ptr<AskIndexer> m_askIndexer;
    std::unique_ptr<WorkspacesStore> m_workspaces;
    std::unique_ptr<RPCServerController> m_assistantAccess;

    // Launch and periodic upkeep of the recording store, off the GUI thread (the queue is last).
    void startRecordingStoreUpkeep();
    void reconcileWorkingAudio();
    std::unique_ptr<RecordingStore> m_recordingStore;

public:
    // The desktop's actions (D-Bus); the root application publishes them on the session bus.
    IntentsService& intents() noexcept { return *m_intents; }

private:
    void buildIntents();
    std::unique_ptr<AppIntentHandler> m_intentHandler;
    std::unique_ptr<IntentsService> m_intents;

    // The audio-input diagnostic mode's monitor, while that mode runs.
    std::unique_ptr<AudioInputProcessDiagnosticSpike> m_audioInputSpikeMonitor;
    std::unique_ptr<PermissionDebugLog> m_permissionLog;
    std::unique_ptr<PermissionsController> m_permissions;  // after its trace, which it writes to

    // Built right after the pipeline and kept for the life of the process.
    void buildTranscriptService();
    std::unique_ptr<MeetingTranscriptService> m_transcriptService;
    std::unique_ptr<MeetingProtocolBackfill> m_protocolBackfill;  // holds the service: after it

public:
    MeetingTranscriptService& transcriptService() noexcept { return *m_transcriptService; }
    MeetingProtocolBackfill& protocolBackfill() noexcept { return *m_protocolBackfill; }

    // The queue's stages and meeting-row writer, made before the pipeline that runs them.
    void buildPipelineStages();
    std::unique_ptr<PipelineStages> m_pipelineStages;
    std::unique_ptr<PipelineMeetingRows> m_pipelineRows;

public:
    // Meeting operations: moving meetings between workspaces, removing workspaces, running a
    // stored meeting's stages. Built once at start.
    MeetingMoveService& moves() noexcept { return *m_moves; }
    WorkspaceRemovalService& workspaceRemoval() noexcept { return *m_workspaceRemoval; }
    const MeetingStageRunner& stageRunner() const noexcept { return *m_stageRunner; }
    std::shared_ptr<MeetingSpeakerRepairService> speakerRepair() const noexcept { return m_speakerRepair; }

private:
    void buildMeetingOperations();
    std::unique_ptr<MeetingMoveService> m_moves;
    std::unique_ptr<WorkspaceRemovalService> m_workspaceRemoval;
    std::unique_ptr<MeetingStageRunner> m_stageRunner;
    std::shared_ptr<MeetingSpeakerRepairService> m_speakerRepair;

public:
    // The main window's meeting document: the detail column's content model (its cache lives
    // as long as the window) and its find model. The document view feeds and resets them.
    MeetingDetailModel& meetingDetail() noexcept { return *m_meetingDetail; }
    MeetingDocumentFindObject& meetingFind() noexcept { return *m_meetingFind; }
    // What a meeting document works through, in the main window or a meeting window.
    MeetingDocumentWiring meetingDocumentWiring();

private:
    void buildMeetingDetail();
    std::unique_ptr<MeetingDetailModel> m_meetingDetail;
    std::unique_ptr<MeetingDocumentFindObject> m_meetingFind;

private:
    // Reprocessing a stored meeting for the stage runner.
    void buildMeetingReprocessing();
    std::unique_ptr<MeetingReprocessService> m_reprocess;

private:
    // The storing, import and recovery passes of every full queue; made before the pipeline,
    // connected to the stage runner and the toasts once those exist.
    void buildPipelinePasses();
    void connectPipelinePasses();
    std::unique_ptr<PipelineRecoveryPasses> m_pipelinePasses;

public:
    // Call detection and manual recordings: the one controller for the life of the process.
    WatchingController& watching() noexcept { return *m_watching; }

public:
    // Live captions: the one captions state and its coordinator. Off until switchOnLiveCaptions().
    LiveCaptionsState& liveCaptions() noexcept { return *m_liveCaptions.state; }
    LiveTranscriptionCoordinator& liveTranscription() noexcept { return *m_liveCaptions.coordinator; }
    bool liveCaptionsSwitchedOn() const noexcept { return m_liveCaptionsOn; }
    void switchOnLiveCaptions();

private:
    void buildLiveCaptions();
    LiveCaptions m_liveCaptions;
    bool m_liveCaptionsOn = false;
    // Read by the retention sweep's worker: caption models stay while captions are on.
    std::shared_ptr<std::atomic<bool>> m_captionModelsInUse = std::make_shared<std::atomic<bool>>(false);

private:
    void buildWatching();
    std::unique_ptr<RecordOnlyCaptureStore> m_recordOnlyStore;
    std::unique_ptr<WatchingController> m_watching;  // after the store its loops write to

public:
    // People: forgetting a person and exporting what is held about them.
    SpeakerErasureService& speakerErasure() noexcept { return *m_speakerErasure; }
    PersonExportService& personExport() noexcept { return *m_personExport; }

private:
    void buildPeople();
    std::unique_ptr<SpeakerErasureService> m_speakerErasure;
    std::unique_ptr<PersonExportService> m_personExport;

public:
    // The menu bar: the status item's inputs and the panel's snapshot, computed afresh from the
    // live services at each read; the recorder status the main window shows; the desktop's
    // motion and appearance preferences.
    MenuBarInputs menuBarInputs(MenuBarTime now);
    MenuBarPanelSnapshot menuBarPanelSnapshot(MenuBarTime now);
    std::optional<TranscriberStatus> currentStatus();
    bool permissionCheckRequiresMicrophone();
    bool canIgnoreAutoRecording();
    std::optional<std::string> autoRecordingAppName();
    bool menuBarIconAnimates();
    ReduceMotion& motion() noexcept { return *m_motion; }
    DesktopAppearance& appearance() noexcept { return *m_appearance; }

private:
    MenuBarPanelWorkspace menuBarPanelWorkspace(const WorkspaceID& id);
    MenuBarPanelJob menuBarPanelJob(const PipelineJob& job);
    std::unique_ptr<ReduceMotion> m_motion = std::make_unique<ReduceMotion>();
    std::unique_ptr<DesktopAppearance> m_appearance = std::make_unique<DesktopAppearance>();

public:
    // Speaker naming: the recognition log and the log pseudonyms of saved voices, made before the
    // queue that uses them.
    const std::shared_ptr<RecognitionStatsLog>& recognitionStatsLog() const noexcept { return m_recognitionStatsLog; }

private:
    void buildNaming();
    std::shared_ptr<RecognitionStatsLog> m_recognitionStatsLog;
    std::optional<VoicePseudonymizer> m_voicePseudonymizer;

public:
    // Retention: the one sweeper of the process; the launch tasks start its sweeps.
    RetentionSweeper& retention() noexcept { return *m_retention; }

    // Storage: the inventory, detail provider and actions of the storage pane.
    StorageServices& storage() noexcept { return *m_storage; }
    // Leaves the request for the next launch and relaunches; false when it could not.
    bool requestRemoveAllData(const std::function<bool()>& relaunch);

    // Offload: destinations, moved recordings and their services; none in a degraded start.
    OffloadServices* offload() noexcept { return m_offload.get(); }
    OffloadRecordingMenu* offloadRecordingMenu() noexcept { return m_offloadRecordingMenu.get(); }

private:
    std::unique_ptr<StorageServices> m_storage;
    std::unique_ptr<OffloadServices> m_offload;
    // A meeting's Recording submenu, over the offload coordinator.
    std::unique_ptr<OffloadRecordingMenu> m_offloadRecordingMenu;
    void buildOffload();
    // The slugs of the jobs waiting for names: their naming sessions stay however old.
    std::set<std::string> jobsWaitingForNames() const;
    std::unique_ptr<RetentionSweeper> m_retention;

public:
    // The main window's Meetings section: the list of the active workspace's meetings, the
    // selection the main window keeps, and the section's flows. MeetingsSection.qml shows it.
    MeetingsSectionModel& meetingsSection() noexcept { return *m_meetingsSection; }

private:
    void buildMeetingsSection();
    std::unique_ptr<MeetingsSectionModel> m_meetingsSection;

public:
    // Workspaces: a new one is stored, the list reloaded and the new one made active; a switch
    // stores the active workspace and announces it. Main thread, synchronous.
    std::expected<WorkspaceRecord, WorkspacePersistenceError> createWorkspace(const std::string& name, WorkspaceColor color);
    void switchWorkspace(const WorkspaceID& id);

public:
    // The main window's People entry: the People list of the active workspace while recognising
    // people across meetings is in force. PeopleSection.qml shows it.
    PeopleSectionModel& peopleSection() noexcept { return *m_peopleSection; }

private:
    void buildPeopleSection();
    std::unique_ptr<PeopleSectionModel> m_peopleSection;

public:
    // What the main window's Dictionary and Templates sections build their stores from.
    LibraryContext& library() noexcept { return *m_library; }

    // The People section: the name row, the person export and the saved voices or why not.
    PeopleLibraryModel& peopleLibrary() noexcept { return *m_peopleLibrary; }

private:
    std::unique_ptr<LibraryContext> m_library;
    std::unique_ptr<PeopleLibraryModel> m_peopleLibrary;

public:
    // Launch task: brings the working audio in line with the queue, then calls `done` on the main
    // thread; the root application repeats it 60 s after each pass on the boot clock.
    void reconcileWorkingAudioThen(std::function<void()> done);

private:
    CancellationToken m_storeUpkeepCancel;
    std::shared_ptr<std::atomic<bool>> m_reconcileRunning = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<SerialQueue> m_storeUpkeep;  // last: stops before what its tasks use

public:
    // Deep links into the Settings window: one pending request at a time. The root application
    // installs its focus action.
    SettingsNavigator& settingsNavigator() noexcept { return *m_settingsNavigator; }
    // The machine's power facts; TALLYHOLLOW_DEBUG_FORCE_HOLD forces them for the run.
    PowerStateMonitor& power() noexcept { return *m_power; }
    // None when the build has no updater.
    UpdateController* updates() noexcept { return m_updates.get(); }
    // The hold in force now: the locked vault, the power facts and the battery rule, read now.
    std::optional<ProcessingHold> currentProcessingHold() const;
    // The hold may have changed: the queue re-checks, stage displays re-read, a deferred
    // warm-up runs once nothing holds.
    void processingHoldDidChange();
    // Falls back to the personal workspace when the active one is gone.
    void repairActiveWorkspaceIfMissing();
    // A subsystem this build does not have yet: its call sites skip it, logging once.
    static void skipAbsent(std::string_view subsystem);
    // Downloads the selected local summary model when it is missing, then writes the job's
    // summary again; a failed download is a notification and no retry.
    QCoro::Task<void> downloadModelAndRetryProtocol(QUuid jobID);

private:
    void buildPowerAndHolds(const Environment& environment);
    void observeRecordingForUpdates(const Environment& environment);
    void announceUpdatedVersion();
    void observeDownloadAndRetry();
    std::unique_ptr<SettingsNavigator> m_settingsNavigator;
    std::unique_ptr<PowerStateMonitor> m_power;
    std::unique_ptr<UpdateController> m_updates;
    bool m_wasRecordingForUpdates = false;
    // Jobs whose slug named no meeting, already logged by the working-audio pass (its queue only).
    std::shared_ptr<std::set<std::string>> m_reconcileUnresolvedLogged = std::make_shared<std::set<std::string>>();

public:
    // Launch tasks, once per run. The active recognition model warms up now, or once a hold in
    // force has ended.
    void preloadActiveModelUnlessHeld();
    // Ends stray runtime servers an earlier run left, re-reads the installed local models, and
    // from then on stops the runtime after each inventory change. A second call does nothing.
    void setUpLocalRuntimeAtLaunch();

private:
    bool m_localRuntimeSetUp = false;

public:
    // Ends the day's diagnostic log at quit.
    void stopPersistentLogStreamer();
    // The day files' folder, when the log runs.
    std::optional<std::filesystem::path> diagnosticLogDirectory() const;

private:
    // Ends writers an earlier run left (off the GUI thread), then starts this run's log.
    void startPersistentLog(const std::filesystem::path& logFolder);
    std::unique_ptr<DiagnosticLogService> m_persistentLog;

private:
    // At quit, inside the application's aboutToQuit: work scheduled there would never run.
    void observeQuit();
};
