#pragma once

#include "Capture/AudioInputProcessMonitor.h"
#include "Capture/RecordingProvider.h"
#include "Capture/RecordingResult.h"
#include "Detection/CallAppResolver.h"
#include "Detection/CallDetectionReducer.h"
#include "Detection/ProcessExitMonitor.h"
#include "Detection/WatchLoopClock.h"
#include "Detection/WatchLoopState.h"
#include "Meetings/Database/MeetingRows.h"
#include "Permissions/PermissionHealthCheck.h"
#include "Pipeline/Queue/PipelineJob.h"
#include "Settings/Store/SettingsValueTypes.h"
#include "Support/CancellationToken.h"
#include "Support/Platform/AppNotifying.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What became of a record-only recording handed to storage.
struct RecordOnlyStorageOutcome {
    std::vector<ArtifactKind> droppedKinds;  // tracks that were not stored although the mix was
    std::optional<std::string> failure;      // the recording is not saved: why, in the user's words
    bool meetingWritten = false;
};

// Where finished recordings go when they do not go to the processing queue.
class FinishedCaptureStoring {
public:
    virtual ~FinishedCaptureStoring() = default;
    virtual QCoro::Task<RecordOnlyStorageOutcome> persistRecordOnlyCapture(std::string title, std::string appName,
                                                                          RecordingResult recording, WorkspaceID workspace) = 0;
    // Writes a meeting without files that keeps the evidence; true when a meeting was written.
    virtual QCoro::Task<bool> persistUnusableCapture(std::string title, std::string appName, WorkspaceID workspace,
                                                     UnusableCapture failure, bool recordOnly) = 0;
};

// What a watch loop is built with. The functions are read each time they are needed; the
// plain values are copied once.
struct WatchLoopServices {
    using Clock = std::chrono::system_clock;
    using CandidateResolver =
        std::function<std::optional<CallCandidate>(const AudioProcessActivity&, const std::vector<AudioProcessActivity>&)>;

    std::unique_ptr<AudioInputProcessMonitoring> processMonitor;
    std::function<QCoro::Task<std::unique_ptr<RecordingProvider>>()> recorderFactory;
    // Empty: recordings are not queued (a job is dropped and its capture left for recovery).
    std::function<bool(PipelineJob)> enqueueJob;
    std::function<QCoro::Task<bool>()> ensureAutoRecordingMicrophoneAccess;
    std::function<QCoro::Task<HealthCheckResult>()> permissionChecker;
    std::function<std::set<std::string>()> ignoredBundleIdentifiers;
    std::function<void(const std::string& bundleIdentifier, const std::string& appName)> onIgnoreApp;
    // The application an audio process belongs to, given the ignored set; none: not a call app.
    std::function<std::optional<ResolvedCallApp>(const AudioProcessActivity&, const std::set<std::string>&)> resolveApp;
    CandidateResolver candidateResolver;                        // empty: the loop builds candidates
    std::function<std::string(const CallCandidate&)> titleResolver;  // empty: the application's name
    double endGracePeriod = 10;
    double maxDuration = 14'400;
    MicrophoneSelection microphoneSelection = MicrophoneSelection::systemDefault();
    std::function<bool()> verboseDiagnostics;
    std::function<bool()> recordOnly;
    std::function<WorkspaceID()> activeWorkspace;
    FinishedCaptureStoring* storage = nullptr;  // outlives the loop; none: nothing is stored
    AppNotifying* notifier = nullptr;
    WatchLoopSleep sleepProvider;                // empty: the boot clock
    std::function<Clock::time_point()> dateProvider;  // empty: the system clock
    std::unique_ptr<ProcessExitMonitoring> manualProcessExitMonitor;
    std::function<void()> meetingsDidChange;    // posted after meetings were written
};

// The call-detection engine. Keeps a table of the audio processes the monitor reports and the
// applications they belong to, feeds the reducer, runs its commands and the recorder, and
// publishes its state. Main thread only; work that arrives late carries the monitor
// generation it was set up under and does nothing once that has moved on.
class WatchLoop : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::system_clock;
    static constexpr double startDebounceSeconds = 1.5;
    static constexpr double manualMaxDurationSeconds = 14'400;

    explicit WatchLoop(WatchLoopServices services, QObject* parent = nullptr);
    ~WatchLoop() override;

    void start();
    void stop();

    // --- Published state ---------------------------------------------------------------------------
    WatchLoopPhase state() const noexcept { return m_state; }
    const std::optional<DetectedMeeting>& currentMeeting() const noexcept { return m_currentMeeting; }
    const std::optional<std::string>& lastError() const noexcept { return m_lastError; }
    const std::string& detail() const noexcept { return m_detail; }
    const std::optional<Clock::time_point>& recordingStartedAt() const noexcept { return m_recordingStartedAt; }
    const std::optional<ManualRecordingInfo>& manualRecordingInfo() const noexcept { return m_manualRecordingInfo; }
    const std::optional<WorkspaceID>& recordingWorkspace() const noexcept { return m_recordingWorkspace; }
    WatchLoopState snapshot() const;
    // Writes only the fields that differ; reports a phase change after all are written.
    void apply(const WatchLoopState& state);

    std::function<void(WatchLoopPhase from, WatchLoopPhase to)> onStateChange;
    std::function<void(SystemAudioRecordingStartResult)> onSystemAudioRecordingStartResult = [](SystemAudioRecordingStartResult) {};
    void setPermissionChecker(std::function<QCoro::Task<HealthCheckResult>()> checker) { m_services.permissionChecker = std::move(checker); }

    // --- Read by the controller and the interface ----------------------------------------------
    bool monitorRunning() const noexcept { return m_monitorRunning; }
    uint64_t monitorGeneration() const noexcept { return m_monitorGeneration; }
    bool isAutoRecording() const noexcept { return m_activeAutoMeeting.has_value() && !m_manualRecordingInfo; }
    bool isManualRecording() const noexcept { return m_manualRecordingInfo.has_value(); }
    bool canStopAndIgnoreCurrentCall() const noexcept { return m_activeAutoMeeting && m_activeAutoMeeting->candidate.canBeIgnored; }
    bool requiresMicrophoneForRecording() const noexcept { return m_services.microphoneSelection.kind != MicrophoneSelection::Kind::none; }
    RecordingProvider* activeRecorder() const noexcept { return m_activeRecorder.get(); }
    const CallDetectionReducer& detectionReducer() const noexcept { return m_reducer; }
    const std::optional<DetectedMeeting>& activeAutoMeeting() const noexcept { return m_activeAutoMeeting; }
    const std::optional<CallCaptureTarget>& activeAutoCaptureTarget() const noexcept { return m_activeAutoCaptureTarget; }
    const std::map<std::string, uint64_t>& inputActivationOrder() const noexcept { return m_inputActivationOrder; }
    double endGracePeriod() const noexcept { return m_services.endGracePeriod; }
    bool lastDiscardFailed() const noexcept { return m_lastDiscardFailed; }

    // --- Operations --------------------------------------------------------------------------------
    void applyDetectionInput(const CallDetectionInput& input, uint64_t generation);
    // The user's stop of an automatic recording: it is saved and detection goes on.
    void stopAutoRecording();
    // True when the application was ignored and its recording thrown away without error.
    bool stopAndIgnoreCurrentCall(const std::optional<std::string>& expectedAppName);
    // False when no recording runs.
    bool retargetRecording(const WorkspaceID& workspace);

    // Returns normally when started and when refused because a recording runs; fails when the
    // permissions block recording or the recorder does not start.
    QCoro::Task<std::expected<void, RecorderError>> startManualRecording(int32_t pid, std::string appName, std::string title,
                                                                        std::optional<WorkspaceID> workspaceID,
                                                                        bool titleIsUserChosen);
    void stopManualRecording();

    // The body of "Recording Partly Saved".
    static std::string droppedTracksBody(const std::vector<ArtifactKind>& kinds);

Q_SIGNALS:
    // Any published field changed.
    void publishedChanged();

private:
    void handleAudioProcessEvent(const AudioProcessEvent& event, uint64_t generation);
    void applyChangedActivity(const AudioProcessActivity& activity, uint64_t generation);
    void applyRemovedActivity(const AudioProcessID& id, uint64_t generation);
    void finishServiceRestartReconciliation(uint64_t generation);
    void recordInputActivation(const std::string& bundleIdentifier);
    bool inputIsActive(const std::string& bundleIdentifier) const;
    std::optional<CallCandidate> candidate(const std::string& bundleIdentifier) const;
    bool activeCandidatePrecedes(const std::string& lhs, const std::string& rhs) const;
    void reconcileActiveCandidateIfIdle(uint64_t generation);
    void retargetAutomaticCaptureIfNeeded();
    void runDetectionCommands(const std::vector<CallDetectionCommand>& commands, uint64_t generation);
    bool isCurrent(uint64_t generation) const noexcept { return m_monitorRunning && m_monitorGeneration == generation; }

    // Timers and presentation.
    void scheduleStartDebounce(const CallCandidate& candidate, uint64_t generation);
    void scheduleEndGrace(const DetectedMeeting& meeting, uint64_t generation);
    void scheduleMaxDuration(const DetectedMeeting& meeting, uint64_t generation);
    void cancelDetectionTimers();
    void notifyMaxDurationReached();
    void updateDetectionPresentation();
    void onStartDebounceElapsed(const CallCandidate& candidate, uint64_t generation);

    // Recordings.
    static QCoro::Task<> beginAutoRecording(QPointer<WatchLoop> self, DetectedMeeting meeting, uint64_t generation);
    void failAutoRecordingStart(const DetectedMeeting& meeting, const std::string& message);
    void finishAutoRecording(const DetectedMeeting& meeting);
    void discardAutoRecording(const DetectedMeeting& meeting);
    WorkspaceID consumeRecordingWorkspace();
    void enqueueRecording(const std::string& title, const std::string& appName, const RecordingResult& recording,
                          const WorkspaceID& workspace, bool titleIsUserChosen);
    void persistUnusableCapture(const std::string& title, const std::string& appName, const WorkspaceID& workspace,
                                const UnusableCapture& failure);
    void scheduleManualMaxDuration(int32_t pid);
    void notify(const QString& title, const std::string& body);
    // Publishes the error and tells the user.
    void reportFailure(const QString& title, const std::string& message);
    void clearPublishedRecording();
    Clock::time_point now() const;

    WatchLoopServices m_services;
    WatchLoopPhase m_state = WatchLoopPhase::idle;
    std::optional<DetectedMeeting> m_currentMeeting;
    std::optional<std::string> m_lastError;
    std::string m_detail;
    std::optional<Clock::time_point> m_recordingStartedAt;
    std::optional<ManualRecordingInfo> m_manualRecordingInfo;
    std::unique_ptr<RecordingProvider> m_activeRecorder;
    std::optional<CancellationToken> m_manualMaxDurationTask;
    bool m_monitorRunning = false;
    uint64_t m_monitorGeneration = 0;
    std::map<uint32_t, AudioProcessActivity> m_activities;  // by object id: a stable walking order
    std::map<uint32_t, ResolvedCallApp> m_resolvedApps;
    CallDetectionReducer m_reducer;
    std::optional<CancellationToken> m_debounceTask;
    std::optional<CancellationToken> m_endGraceTask;
    std::optional<CancellationToken> m_maxDurationTask;
    std::optional<DetectedMeeting> m_activeAutoMeeting;
    std::optional<CallCaptureTarget> m_activeAutoCaptureTarget;
    std::optional<CallCaptureTarget> m_failedAutoCaptureTarget;
    bool m_lastDiscardFailed = false;
    std::optional<WorkspaceID> m_recordingWorkspace;
    std::set<uint32_t> m_syntheticRestartRemovalIDs;
    std::map<std::string, uint64_t> m_inputActivationOrder;
    uint64_t m_nextInputActivationOrder = 0;
};
