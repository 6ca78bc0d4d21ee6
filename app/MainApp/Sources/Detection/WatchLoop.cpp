#include "Detection/WatchLoop.h"

#include "Capture/CaptureSessionLease.h"
#include "Capture/DualSourceRecorder.h"
#include "Detection/AppPickerLogic.h"
#include "Support/Logging.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <limits>

TALLYHOLLOW_LOG(watchLoopLog, "WatchLoop")

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string trimmedTitle(const std::string& text)
{
    const auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    auto begin = std::ranges::find_if_not(text, isSpace);
    auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), isSpace).base();
    return std::string(begin, end);
}

}  // namespace

WatchLoop::WatchLoop(WatchLoopServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    if (!m_services.sleepProvider) m_services.sleepProvider = bootClockSleep;
    if (!m_services.dateProvider) m_services.dateProvider = [] { return Clock::now(); };
    if (!m_services.ignoredBundleIdentifiers) m_services.ignoredBundleIdentifiers = [] { return std::set<std::string>{}; };
    if (!m_services.onIgnoreApp) m_services.onIgnoreApp = [](const std::string&, const std::string&) {};
    if (!m_services.verboseDiagnostics) m_services.verboseDiagnostics = [] { return false; };
    if (!m_services.recordOnly) m_services.recordOnly = [] { return false; };
    if (!m_services.activeWorkspace) m_services.activeWorkspace = [] { return WorkspaceID::personal(); };
    if (!m_services.ensureAutoRecordingMicrophoneAccess) {
        m_services.ensureAutoRecordingMicrophoneAccess = []() -> QCoro::Task<bool> { co_return true; };
    }
    if (!m_services.manualProcessExitMonitor) m_services.manualProcessExitMonitor = std::make_unique<PidfdProcessExitMonitor>();
}

WatchLoop::~WatchLoop()
{
    // Nothing may reach a half-destroyed loop from the monitor's queue or a timer.
    if (m_services.processMonitor) m_services.processMonitor->stop();
    m_services.manualProcessExitMonitor->stop();
    cancelDetectionTimers();
    if (m_manualMaxDurationTask) m_manualMaxDurationTask->cancel();
}

WatchLoop::Clock::time_point WatchLoop::now() const
{
    return m_services.dateProvider();
}

void WatchLoop::notify(const QString& title, const std::string& body)
{
    if (m_services.notifier) m_services.notifier->notify(title, q(body), NotificationCategoryKind::openApp, {});
}

// --- Published state ----------------------------------------------------------------------------

WatchLoopState WatchLoop::snapshot() const
{
    return WatchLoopState{m_state, m_currentMeeting, m_lastError, m_detail, m_manualRecordingInfo, m_recordingStartedAt,
                          m_recordingWorkspace};
}

void WatchLoop::apply(const WatchLoopState& state)
{
    const WatchLoopPhase old = m_state;
    bool changed = false;
    const auto write = [&changed](auto& field, const auto& value) {
        if (field == value) return;
        field = value;
        changed = true;
    };
    write(m_state, state.phase);
    write(m_currentMeeting, state.currentMeeting);
    write(m_lastError, state.lastError);
    write(m_detail, state.detail);
    write(m_manualRecordingInfo, state.manualRecordingInfo);
    write(m_recordingStartedAt, state.recordingStartedAt);
    write(m_recordingWorkspace, state.recordingWorkspace);
    if (changed) Q_EMIT publishedChanged();
    if (m_state != old && onStateChange) onStateChange(old, m_state);
}

// --- Start and stop -----------------------------------------------------------------------------

void WatchLoop::start()
{
    if (m_monitorRunning) return;
    const uint64_t generation = ++m_monitorGeneration;
    m_monitorRunning = true;
    m_activities.clear();
    m_resolvedApps.clear();
    m_syntheticRestartRemovalIDs.clear();
    m_inputActivationOrder.clear();
    m_reducer = CallDetectionReducer{};
    m_nextInputActivationOrder = 0;
    m_activeAutoCaptureTarget.reset();
    m_failedAutoCaptureTarget.reset();
    auto state = snapshot();
    state.recordingStartedAt.reset();
    state.recordingWorkspace.reset();
    state.phase = WatchLoopPhase::watching;
    state.currentMeeting.reset();
    state.lastError.reset();
    state.detail = "Ready to record calls";
    apply(state);
    qCInfo(watchLoopLog, "Call detection started (debounce: 1.5s, grace: %fs)", m_services.endGracePeriod);
    // Handed over to the main thread one by one, in the monitor's order; stop() stops the
    // monitor before the loop can go away, and Qt drops what was posted to a destroyed loop.
    m_services.processMonitor->start([this, generation](const AudioProcessEvent& event) {
        QMetaObject::invokeMethod(
            this, [this, event, generation] { handleAudioProcessEvent(event, generation); }, Qt::QueuedConnection);
    });
}

void WatchLoop::stop()
{
    if (!m_monitorRunning && !isAutoRecording() && !m_manualRecordingInfo) return;
    const uint64_t generation = m_monitorGeneration++;
    m_monitorRunning = false;
    m_services.processMonitor->stop();
    cancelDetectionTimers();
    m_activities.clear();
    m_resolvedApps.clear();
    m_syntheticRestartRemovalIDs.clear();
    m_inputActivationOrder.clear();
    m_activeAutoCaptureTarget.reset();
    m_failedAutoCaptureTarget.reset();
    if (m_manualRecordingInfo) {
        stopManualRecording();
    } else {
        runDetectionCommands(m_reducer.reduce(CallDetectionInput::of(CallDetectionInput::Kind::sessionStopped)), generation);
    }
    auto state = snapshot();
    state.phase = WatchLoopPhase::idle;
    state.currentMeeting.reset();
    state.detail.clear();
    state.recordingStartedAt.reset();
    state.recordingWorkspace.reset();
    apply(state);
    qCInfo(watchLoopLog, "Call detection stopped");
}

// --- Monitor events -----------------------------------------------------------------------------

void WatchLoop::handleAudioProcessEvent(const AudioProcessEvent& event, uint64_t generation)
{
    if (!isCurrent(generation)) return;
    switch (event.kind) {
    case AudioProcessEvent::Kind::changed: applyChangedActivity(event.activity, generation); break;
    case AudioProcessEvent::Kind::removed: applyRemovedActivity(event.process, generation); break;
    case AudioProcessEvent::Kind::failed: {
        qCCritical(watchLoopLog, "Sound server input monitor failure: %s", event.failure.message.c_str());
        auto state = snapshot();
        state.lastError = "Call detection temporarily unavailable: " + event.failure.message;
        apply(state);
        break;
    }
    case AudioProcessEvent::Kind::serviceRestarted:
        m_syntheticRestartRemovalIDs.clear();
        for (const auto& [objectID, activity] : m_activities) m_syntheticRestartRemovalIDs.insert(objectID);
        qCInfo(watchLoopLog, "Sound server restarted; reconciling call inputs");
        applyDetectionInput(CallDetectionInput::of(CallDetectionInput::Kind::serviceRestarted), generation);
        break;
    case AudioProcessEvent::Kind::serviceRestartReconciled: finishServiceRestartReconciliation(generation); break;
    }
}

void WatchLoop::applyChangedActivity(const AudioProcessActivity& activity, uint64_t generation)
{
    const uint32_t key = activity.id.objectID;
    const auto oldIt = m_resolvedApps.find(key);
    const std::optional<ResolvedCallApp> old = oldIt == m_resolvedApps.end() ? std::nullopt : std::optional(oldIt->second);
    const std::optional<ResolvedCallApp> resolved =
        m_services.resolveApp ? m_services.resolveApp(activity, m_services.ignoredBundleIdentifiers()) : std::nullopt;

    std::vector<std::string> affected;
    if (old) affected.push_back(old->bundleIdentifier);
    if (resolved && (!old || old->bundleIdentifier != resolved->bundleIdentifier)) affected.push_back(resolved->bundleIdentifier);
    std::vector<bool> before;
    for (const auto& bundle : affected) before.push_back(inputIsActive(bundle));

    m_activities[key] = activity;
    if (resolved) {
        m_resolvedApps[key] = *resolved;
    } else {
        m_resolvedApps.erase(key);
    }

    for (std::size_t i = 0; i < affected.size(); ++i) {
        const std::string& bundle = affected[i];
        const bool active = inputIsActive(bundle);
        if (active == before[i]) continue;
        if (!active) {
            m_inputActivationOrder.erase(bundle);
            applyDetectionInput(CallDetectionInput::inputBecameInactive(bundle), generation);
        } else if (const auto found = candidate(bundle)) {
            recordInputActivation(bundle);
            applyDetectionInput(CallDetectionInput::inputBecameActive(*found), generation);
        }
    }
    retargetAutomaticCaptureIfNeeded();
}

void WatchLoop::applyRemovedActivity(const AudioProcessID& id, uint64_t generation)
{
    const auto resolved = m_resolvedApps.find(id.objectID);
    if (resolved == m_resolvedApps.end()) {
        m_syntheticRestartRemovalIDs.erase(id.objectID);
        m_activities.erase(id.objectID);
        return;
    }
    const ResolvedCallApp app = resolved->second;
    const bool restartEcho = m_syntheticRestartRemovalIDs.erase(id.objectID) > 0;
    const bool wasActive = inputIsActive(app.bundleIdentifier);
    m_activities.erase(id.objectID);
    m_resolvedApps.erase(id.objectID);
    if (wasActive && !inputIsActive(app.bundleIdentifier)) {
        if (restartEcho) {
            applyDetectionInput(CallDetectionInput::inputBecameInactiveDuringServiceRestart(app.bundleIdentifier), generation);
        } else {
            m_inputActivationOrder.erase(app.bundleIdentifier);
            applyDetectionInput(CallDetectionInput::inputBecameInactive(app.bundleIdentifier), generation);
        }
    }
    retargetAutomaticCaptureIfNeeded();
}

void WatchLoop::finishServiceRestartReconciliation(uint64_t generation)
{
    std::set<std::string> quiet;
    for (const auto& bundle : m_reducer.suppressedBundleIdentifiers()) {
        if (!inputIsActive(bundle)) quiet.insert(bundle);
    }
    m_syntheticRestartRemovalIDs.clear();
    for (const auto& bundle : quiet) {
        m_inputActivationOrder.erase(bundle);
        applyDetectionInput(CallDetectionInput::inputBecameInactive(bundle), generation);
    }
    std::erase_if(m_inputActivationOrder, [this](const auto& entry) { return !inputIsActive(entry.first); });
    const auto& phase = m_reducer.phase();
    if (phase.kind == CallDetectionPhase::Kind::recording && !inputIsActive(phase.meeting.candidate.bundleIdentifier)) {
        applyDetectionInput(CallDetectionInput::inputBecameInactive(phase.meeting.candidate.bundleIdentifier), generation);
    }
    // A target the capture refused while the server was away gets one more try now it is back.
    m_failedAutoCaptureTarget.reset();
    retargetAutomaticCaptureIfNeeded();
    reconcileActiveCandidateIfIdle(generation);
}

void WatchLoop::recordInputActivation(const std::string& bundleIdentifier)
{
    if (m_inputActivationOrder.contains(bundleIdentifier)) return;
    m_inputActivationOrder[bundleIdentifier] = ++m_nextInputActivationOrder;
}

bool WatchLoop::inputIsActive(const std::string& bundleIdentifier) const
{
    return std::ranges::any_of(m_activities, [&](const auto& entry) {
        if (!entry.second.inputRunning) return false;
        const auto app = m_resolvedApps.find(entry.first);
        return app != m_resolvedApps.end() && app->second.bundleIdentifier == bundleIdentifier;
    });
}

std::optional<CallCandidate> WatchLoop::candidate(const std::string& bundleIdentifier) const
{
    const auto resolvesTo = [&](uint32_t key) {
        const auto app = m_resolvedApps.find(key);
        return app != m_resolvedApps.end() && app->second.bundleIdentifier == bundleIdentifier;
    };
    const auto found = std::ranges::find_if(m_activities, [&](const auto& entry) { return entry.second.inputRunning && resolvesTo(entry.first); });
    if (found == m_activities.end()) return std::nullopt;
    const ResolvedCallApp& app = m_resolvedApps.at(found->first);
    if (m_services.candidateResolver) {
        std::vector<AudioProcessActivity> all;
        for (const auto& [key, activity] : m_activities) all.push_back(activity);
        if (auto own = m_services.candidateResolver(found->second, all)) return own;
    }
    std::vector<int32_t> pids;
    for (const auto& [key, activity] : m_activities) {
        if (resolvesTo(key)) pids.push_back(activity.id.pid);
    }
    return CallCandidate{app.bundleIdentifier, app.appName, CallCaptureTarget(app.rootPID, pids), app.canBeIgnored, Clock::now()};
}

bool WatchLoop::activeCandidatePrecedes(const std::string& lhs, const std::string& rhs) const
{
    const auto order = [this](const std::string& bundle) {
        const auto it = m_inputActivationOrder.find(bundle);
        return it == m_inputActivationOrder.end() ? std::numeric_limits<uint64_t>::max() : it->second;
    };
    const uint64_t a = order(lhs);
    const uint64_t b = order(rhs);
    if (a != b) return a < b;
    return AppPickerLogic::localizedCaseInsensitiveLess(lhs, rhs);
}

void WatchLoop::reconcileActiveCandidateIfIdle(uint64_t generation)
{
    if (!m_monitorRunning || m_reducer.phase().kind != CallDetectionPhase::Kind::idle) return;
    std::vector<std::string> bundles;
    for (const auto& [key, activity] : m_activities) {
        const auto app = m_resolvedApps.find(key);
        if (!activity.inputRunning || app == m_resolvedApps.end()) continue;
        if (std::ranges::find(bundles, app->second.bundleIdentifier) == bundles.end()) bundles.push_back(app->second.bundleIdentifier);
    }
    std::ranges::stable_sort(bundles, [this](const std::string& a, const std::string& b) { return activeCandidatePrecedes(a, b); });
    for (const auto& bundle : bundles) {
        const auto found = candidate(bundle);
        if (!found) continue;
        const auto commands = m_reducer.reduce(CallDetectionInput::inputBecameActive(*found));
        if (commands.empty()) continue;
        runDetectionCommands(commands, generation);
        updateDetectionPresentation();
        return;
    }
}

void WatchLoop::applyDetectionInput(const CallDetectionInput& input, uint64_t generation)
{
    runDetectionCommands(m_reducer.reduce(input), generation);
    updateDetectionPresentation();
    reconcileActiveCandidateIfIdle(generation);
}

void WatchLoop::runDetectionCommands(const std::vector<CallDetectionCommand>& commands, uint64_t generation)
{
    for (const auto& command : commands) {
        switch (command.kind) {
        case CallDetectionCommand::Kind::scheduleStartDebounce: scheduleStartDebounce(command.candidate, generation); break;
        case CallDetectionCommand::Kind::beginRecording:
            m_activeAutoMeeting = command.meeting;
            updateDetectionPresentation();
            beginAutoRecording(QPointer<WatchLoop>(this), command.meeting, generation);
            break;
        case CallDetectionCommand::Kind::scheduleEndGrace: scheduleEndGrace(command.meeting, generation); break;
        case CallDetectionCommand::Kind::finishRecording: finishAutoRecording(command.meeting); break;
        case CallDetectionCommand::Kind::discardRecording: discardAutoRecording(command.meeting); break;
        case CallDetectionCommand::Kind::cancelStartDebounce:
            if (m_debounceTask) m_debounceTask->cancel();
            m_debounceTask.reset();
            break;
        case CallDetectionCommand::Kind::cancelEndGrace:
            if (m_endGraceTask) m_endGraceTask->cancel();
            m_endGraceTask.reset();
            break;
        }
    }
}

void WatchLoop::retargetAutomaticCaptureIfNeeded()
{
    if (!m_activeAutoMeeting || !m_activeRecorder) return;
    const auto wanted = candidate(m_activeAutoMeeting->candidate.bundleIdentifier);
    if (!wanted) return;
    const CallCaptureTarget& target = wanted->captureTarget;
    if (target == m_activeAutoCaptureTarget || target == m_failedAutoCaptureTarget) return;
    if (const auto retargeted = m_activeRecorder->retarget(target); retargeted) {
        m_activeAutoCaptureTarget = target;
        m_failedAutoCaptureTarget.reset();
        qCInfo(watchLoopLog, "Automatic recording retargeted app audio for %s to %ld PID(s)",
               m_activeAutoMeeting->candidate.appName.c_str(), long(target.audioProcessPIDs.size()));
    } else {
        m_failedAutoCaptureTarget = target;
        qCCritical(watchLoopLog, "Couldn't retarget automatic app audio; continuing existing capture: %s",
                   retargeted.error().userMessage().c_str());
    }
}

// --- Timers and presentation --------------------------------------------------------------------

void WatchLoop::scheduleStartDebounce(const CallCandidate& candidate, uint64_t generation)
{
    if (m_debounceTask) m_debounceTask->cancel();
    CancellationToken token;
    m_debounceTask = token;
    [](QPointer<WatchLoop> self, WatchLoopSleep sleep, CancellationToken token, CallCandidate candidate,
       uint64_t generation) -> QCoro::Task<> {
        co_await sleep(startDebounceSeconds, token);
        if (token.isCancelled() || !self || !self->isCurrent(generation)) co_return;
        self->onStartDebounceElapsed(candidate, generation);
    }(QPointer<WatchLoop>(this), m_services.sleepProvider, token, candidate, generation);
}

void WatchLoop::onStartDebounceElapsed(const CallCandidate& pending, uint64_t generation)
{
    const auto fresh = candidate(pending.bundleIdentifier);
    if (!fresh) {
        applyDetectionInput(CallDetectionInput::inputBecameInactive(pending.bundleIdentifier), generation);
        return;
    }
    std::string title = trimmedTitle(m_services.titleResolver ? m_services.titleResolver(*fresh) : fresh->appName);
    if (title.empty()) title = fresh->appName + " Call";
    applyDetectionInput(CallDetectionInput::startDebounceElapsed(DetectedMeeting{*fresh, title, Clock::now()}), generation);
}

void WatchLoop::scheduleEndGrace(const DetectedMeeting& meeting, uint64_t generation)
{
    if (m_endGraceTask) m_endGraceTask->cancel();
    CancellationToken token;
    m_endGraceTask = token;
    [](QPointer<WatchLoop> self, WatchLoopSleep sleep, double seconds, CancellationToken token, std::string bundle,
       uint64_t generation) -> QCoro::Task<> {
        co_await sleep(seconds, token);
        if (token.isCancelled() || !self || !self->isCurrent(generation)) co_return;
        self->applyDetectionInput(CallDetectionInput::endGraceElapsed(bundle), generation);
    }(QPointer<WatchLoop>(this), m_services.sleepProvider, m_services.endGracePeriod, token, meeting.candidate.bundleIdentifier,
      generation);
}

void WatchLoop::scheduleMaxDuration(const DetectedMeeting& meeting, uint64_t generation)
{
    if (m_maxDurationTask) m_maxDurationTask->cancel();
    CancellationToken token;
    m_maxDurationTask = token;
    [](QPointer<WatchLoop> self, WatchLoopSleep sleep, double seconds, CancellationToken token, DetectedMeeting meeting,
       uint64_t generation) -> QCoro::Task<> {
        co_await sleep(seconds, token);
        if (token.isCancelled() || !self || !self->isCurrent(generation)) co_return;
        if (self->m_activeAutoMeeting != meeting) co_return;
        self->notifyMaxDurationReached();
        self->applyDetectionInput(CallDetectionInput::of(CallDetectionInput::Kind::maxDurationElapsed), generation);
    }(QPointer<WatchLoop>(this), m_services.sleepProvider, m_services.maxDuration, token, meeting, generation);
}

void WatchLoop::cancelDetectionTimers()
{
    for (auto* task : {&m_debounceTask, &m_endGraceTask, &m_maxDurationTask}) {
        if (*task) (*task)->cancel();
        task->reset();
    }
}

void WatchLoop::notifyMaxDurationReached()
{
    if (!m_services.notifier) return;
    const int hours = int(std::lround(m_services.maxDuration / 3600));
    const QString body = QStringLiteral("The recording reached the %1-hour limit and was stopped. "
                                        "Start a new recording if the meeting is still going.")
                             .arg(hours);
    m_services.notifier->notify(QStringLiteral("Recording Stopped"), body, NotificationCategoryKind::openApp, {},
                                NotificationPresentation{NotificationInterruptionLevel::timeSensitive, true, std::nullopt});
}

void WatchLoop::updateDetectionPresentation()
{
    if (m_manualRecordingInfo) return;
    auto state = snapshot();
    const auto& phase = m_reducer.phase();
    state.currentMeeting.reset();
    switch (phase.kind) {
    case CallDetectionPhase::Kind::pendingStart:
        state.phase = WatchLoopPhase::watching;
        state.detail = "Preparing to record " + phase.candidate.appName;
        break;
    case CallDetectionPhase::Kind::recording:
        state.phase = WatchLoopPhase::recording;
        state.currentMeeting = phase.meeting;
        state.detail = "Recording: " + phase.meeting.title;
        break;
    case CallDetectionPhase::Kind::pendingEnd:
        state.phase = WatchLoopPhase::recording;
        state.currentMeeting = phase.meeting;
        state.detail = "Waiting for " + phase.meeting.candidate.appName + " to reconnect";
        break;
    case CallDetectionPhase::Kind::idle:
        if (!m_monitorRunning) {
            state.phase = WatchLoopPhase::idle;
            state.detail.clear();
        } else {
            state.phase = WatchLoopPhase::watching;
            state.detail = m_lastError ? "Recording error: " + *m_lastError : "Ready to record calls";
        }
        break;
    }
    apply(state);
}

// --- Automatic recordings -----------------------------------------------------------------------

QCoro::Task<> WatchLoop::beginAutoRecording(QPointer<WatchLoop> self, DetectedMeeting meeting, uint64_t generation)
{
    const bool wantsMicrophone = self->requiresMicrophoneForRecording();
    if (wantsMicrophone) {
        auto ensure = self->m_services.ensureAutoRecordingMicrophoneAccess;
        const bool granted = co_await ensure();
        if (!self) co_return;
        if (!granted) {
            self->failAutoRecordingStart(meeting, "Microphone access is required to record calls.");
            co_return;
        }
    }
    if (self->m_services.permissionChecker) {
        auto check = self->m_services.permissionChecker;
        const HealthCheckResult health = co_await check();
        if (!self) co_return;
        if (!health.blockingProblems(wantsMicrophone).empty()) {
            self->failAutoRecordingStart(meeting, health.notificationBody(wantsMicrophone));
            co_return;
        }
    }
    auto factory = self->m_services.recorderFactory;
    std::unique_ptr<RecordingProvider> recorder = co_await factory();
    if (!self || !recorder) co_return;
    const auto& phase = self->m_reducer.phase();
    if (!self->isCurrent(generation) || self->m_activeAutoMeeting != meeting ||
        phase.kind != CallDetectionPhase::Kind::recording || phase.meeting != meeting) {
        co_return;  // no longer wanted: the recorder goes unstarted
    }
    const MicrophoneSelection& microphone = self->m_services.microphoneSelection;
    RecordingStart request;
    request.capturePIDs = meeting.candidate.captureTarget.audioProcessPIDs;
    request.primaryPID = meeting.candidate.captureTarget.primaryPID;
    request.noMic = microphone.kind == MicrophoneSelection::Kind::none;
    if (microphone.kind == MicrophoneSelection::Kind::device) request.micDeviceUID = microphone.uid;
    request.debugLogging = self->m_services.verboseDiagnostics();
    if (const auto started = recorder->start(request); !started) {
        if (started.error().capture && started.error().capture->isSystemAudioRecordingPermissionDenied()) {
            self->onSystemAudioRecordingStartResult(SystemAudioRecordingStartResult::permissionDenied);
        }
        self->failAutoRecordingStart(meeting, started.error().userMessage());
        co_return;
    }
    self->onSystemAudioRecordingStartResult(SystemAudioRecordingStartResult::started);
    self->m_activeRecorder = std::move(recorder);
    self->m_activeAutoCaptureTarget = meeting.candidate.captureTarget;
    self->m_failedAutoCaptureTarget.reset();
    self->retargetAutomaticCaptureIfNeeded();
    const auto startedAt = self->now();
    const WorkspaceID workspace = self->m_services.activeWorkspace();
    auto state = self->snapshot();
    state.lastError.reset();
    self->apply(state);
    state = self->snapshot();
    state.recordingStartedAt = startedAt;
    state.recordingWorkspace = workspace;
    self->apply(state);
    self->scheduleMaxDuration(meeting, generation);
    qCInfo(watchLoopLog, "Automatic recording started for %s (PID %d)", meeting.candidate.appName.c_str(),
           int(meeting.candidate.captureTarget.primaryPID));
}

void WatchLoop::failAutoRecordingStart(const DetectedMeeting& meeting, const std::string& message)
{
    if (m_activeAutoMeeting != meeting) return;
    m_recordingWorkspace.reset();
    m_recordingStartedAt.reset();
    m_activeAutoMeeting.reset();
    m_activeAutoCaptureTarget.reset();
    m_failedAutoCaptureTarget.reset();
    cancelDetectionTimers();
    runDetectionCommands(m_reducer.reduce(CallDetectionInput::of(CallDetectionInput::Kind::userStoppedRecording)),
                         m_monitorGeneration);
    reportFailure(QStringLiteral("Recording Failed"), message);
    clearPublishedRecording();
    updateDetectionPresentation();
    reconcileActiveCandidateIfIdle(m_monitorGeneration);
    qCCritical(watchLoopLog, "Automatic recording failed: %s", message.c_str());
}

void WatchLoop::finishAutoRecording(const DetectedMeeting& meeting)
{
    if (m_activeAutoMeeting != meeting) return;
    cancelDetectionTimers();
    m_activeAutoMeeting.reset();
    m_activeAutoCaptureTarget.reset();
    m_failedAutoCaptureTarget.reset();
    const WorkspaceID workspace = consumeRecordingWorkspace();
    if (!m_activeRecorder) return;
    const auto recorder = std::move(m_activeRecorder);
    if (auto result = recorder->stop(); result) {
        enqueueRecording(meeting.title, meeting.candidate.appName, *result, workspace, false);
    } else {
        if (result.error().unusable) persistUnusableCapture(meeting.title, meeting.candidate.appName, workspace, *result.error().unusable);
        const std::string description = result.error().userMessage();
        qCCritical(watchLoopLog, "Failed to stop automatic recording: %s", description.c_str());
        reportFailure(QStringLiteral("Recording Failed"), "Couldn't finish recording: " + description);
    }
    clearPublishedRecording();
}

void WatchLoop::discardAutoRecording(const DetectedMeeting& meeting)
{
    if (m_activeAutoMeeting != meeting) return;
    cancelDetectionTimers();
    m_activeAutoMeeting.reset();
    m_activeAutoCaptureTarget.reset();
    m_failedAutoCaptureTarget.reset();
    m_recordingWorkspace.reset();
    m_recordingStartedAt.reset();
    if (!m_activeRecorder) return;
    const auto recorder = std::move(m_activeRecorder);
    if (const auto discarded = recorder->discard(); !discarded) {
        m_lastDiscardFailed = true;
        const std::string description = discarded.error().userMessage();
        qCCritical(watchLoopLog, "Failed to discard ignored recording: %s", description.c_str());
        reportFailure(QStringLiteral("Discard Failed"), "Couldn't discard ignored recording: " + description);
    }
    clearPublishedRecording();
}

void WatchLoop::reportFailure(const QString& title, const std::string& message)
{
    auto state = snapshot();
    state.lastError = message;
    apply(state);
    notify(title, message);
}

void WatchLoop::clearPublishedRecording()
{
    auto state = snapshot();
    state.recordingStartedAt.reset();
    state.recordingWorkspace.reset();
    apply(state);
}

bool WatchLoop::stopAndIgnoreCurrentCall(const std::optional<std::string>& expectedAppName)
{
    if (!m_activeAutoMeeting) return false;
    const CallCandidate candidate = m_activeAutoMeeting->candidate;
    if (!candidate.canBeIgnored) return false;
    if (expectedAppName && *expectedAppName != candidate.appName) return false;
    m_services.onIgnoreApp(candidate.bundleIdentifier, candidate.appName);
    m_lastDiscardFailed = false;
    applyDetectionInput(CallDetectionInput::of(CallDetectionInput::Kind::userIgnoredRecording), m_monitorGeneration);
    return !m_lastDiscardFailed;
}

void WatchLoop::stopAutoRecording()
{
    if (!isAutoRecording()) return;
    applyDetectionInput(CallDetectionInput::of(CallDetectionInput::Kind::userStoppedRecording), m_monitorGeneration);
}

bool WatchLoop::retargetRecording(const WorkspaceID& workspace)
{
    if (!m_recordingWorkspace) return false;
    auto state = snapshot();
    state.recordingWorkspace = workspace;
    apply(state);
    return true;
}

WorkspaceID WatchLoop::consumeRecordingWorkspace()
{
    WorkspaceID workspace;
    if (m_recordingWorkspace) {
        workspace = *m_recordingWorkspace;
    } else {
        qCCritical(watchLoopLog, "recording_workspace_latch_missing fallback=active");
        workspace = m_services.activeWorkspace();
    }
    auto state = snapshot();
    state.recordingWorkspace.reset();
    state.recordingStartedAt.reset();
    apply(state);
    return workspace;
}

void WatchLoop::enqueueRecording(const std::string& title, const std::string& appName, const RecordingResult& recording,
                                 const WorkspaceID& workspace, bool titleIsUserChosen)
{
    if (m_services.recordOnly()) {
        if (!m_services.storage) {
            // Left in its session folder, where recovery finds it.
            CaptureSessionLease::release(recording.mixPath);
            qCCritical(watchLoopLog, "Record-only: no storage; the recording stays for recovery");
            return;
        }
        [](QPointer<WatchLoop> self, FinishedCaptureStoring* storage, std::string title, std::string appName,
           RecordingResult recording, WorkspaceID workspace) -> QCoro::Task<> {
            auto storing = storage->persistRecordOnlyCapture(title, appName, std::move(recording), std::move(workspace));
            const RecordOnlyStorageOutcome outcome = co_await std::move(storing);
            if (!outcome.droppedKinds.empty()) {
                qCCritical(watchLoopLog, "Record-only: %ld track(s) failed to store", long(outcome.droppedKinds.size()));
                if (self) self->notify(QStringLiteral("Recording Partly Saved"), droppedTracksBody(outcome.droppedKinds));
            }
            if (outcome.failure) {
                qCCritical(watchLoopLog, "Record-only: %s", outcome.failure->c_str());
                if (!self) co_return;
                auto state = self->snapshot();
                state.lastError = "Record-only output failed: " + *outcome.failure;
                self->apply(state);
                self->notify(QStringLiteral("Recording Not Saved"), *outcome.failure);
                co_return;
            }
            qCInfo(watchLoopLog, "Record-only: stored WAVs + meeting row");
            if (self && outcome.meetingWritten && self->m_services.meetingsDidChange) self->m_services.meetingsDidChange();
        }(QPointer<WatchLoop>(this), m_services.storage, title, appName, recording, workspace);
        return;
    }
    PipelineJob job = PipelineJob::make(title, appName, std::chrono::floor<std::chrono::milliseconds>(now()));
    job.mixPath = recording.mixPath;
    job.appPath = recording.appPath;
    job.micPath = recording.micPath;
    job.rawAppPath = recording.rawAppPath;
    job.micDelay = recording.micDelay;
    job.captureEvidence = recording.captureEvidence;
    job.meetingStartTime = recording.recordingStartDate;
    job.titleIsUserChosen = titleIsUserChosen;
    job.workspaceID = workspace;
    if (!m_services.enqueueJob) {
        // Released, so the recovery at the next start takes the session as an orphan.
        CaptureSessionLease::release(recording.mixPath);
        qCCritical(watchLoopLog, "No processing queue; recording left for recovery");
        return;
    }
    if (!m_services.enqueueJob(std::move(job))) {
        qCCritical(watchLoopLog, "The processing queue refused the recording");
        return;
    }
    qCInfo(watchLoopLog, "Enqueued pipeline job");
}

void WatchLoop::persistUnusableCapture(const std::string& title, const std::string& appName, const WorkspaceID& workspace,
                                       const UnusableCapture& failure)
{
    if (!m_services.storage) {
        if (m_services.meetingsDidChange) m_services.meetingsDidChange();
        return;
    }
    [](QPointer<WatchLoop> self, FinishedCaptureStoring* storage, std::string title, std::string appName, WorkspaceID workspace,
       UnusableCapture failure, bool recordOnly) -> QCoro::Task<> {
        auto storing = storage->persistUnusableCapture(title, appName, workspace, failure, recordOnly);
        (void)co_await std::move(storing);
        if (self && self->m_services.meetingsDidChange) self->m_services.meetingsDidChange();
    }(QPointer<WatchLoop>(this), m_services.storage, title, appName, workspace, failure, m_services.recordOnly());
}

std::string WatchLoop::droppedTracksBody(const std::vector<ArtifactKind>& kinds)
{
    std::vector<std::string> labels;
    for (const ArtifactKind kind : kinds) {
        switch (kind) {
        case ArtifactKind::transcript: labels.emplace_back("transcript"); break;
        case ArtifactKind::protocolMD: labels.emplace_back("protocol"); break;
        case ArtifactKind::mix: labels.emplace_back("combined audio"); break;
        case ArtifactKind::app: labels.emplace_back("app audio"); break;
        case ArtifactKind::appRaw: labels.emplace_back("app_raw"); break;
        case ArtifactKind::mic: labels.emplace_back("microphone"); break;
        case ArtifactKind::sidecar: labels.emplace_back("sidecar"); break;
        case ArtifactKind::mix16k: labels.emplace_back("mix16k"); break;
        case ArtifactKind::app16k: labels.emplace_back("app16k"); break;
        case ArtifactKind::mic16k: labels.emplace_back("mic16k"); break;
        case ArtifactKind::aux: labels.emplace_back("aux"); break;
        }
    }
    if (labels.empty()) return "Couldn't save part of the recording.";
    std::string phrase = labels.front();
    if (labels.size() > 1) {
        phrase.clear();
        for (std::size_t i = 0; i + 1 < labels.size(); ++i) phrase += (i > 0 ? ", " : "") + labels[i];
        phrase += " and " + labels.back();
    }
    return "Couldn't save the " + phrase + " track" + (labels.size() > 1 ? "s" : "") + ".";
}

// --- Manual recordings --------------------------------------------------------------------------

QCoro::Task<std::expected<void, RecorderError>> WatchLoop::startManualRecording(int32_t pid, std::string appName,
                                                                               std::string title,
                                                                               std::optional<WorkspaceID> workspaceID,
                                                                               bool titleIsUserChosen)
{
    using StartResult = std::expected<void, RecorderError>;
    QPointer<WatchLoop> self(this);
    if (m_state == WatchLoopPhase::recording) {
        qCCritical(watchLoopLog, "Cannot start manual recording — already recording");
        co_return StartResult{};
    }
    const bool wantsMicrophone = requiresMicrophoneForRecording();
    if (m_services.permissionChecker) {
        auto check = m_services.permissionChecker;
        const HealthCheckResult health = co_await check();
        if (!self) co_return StartResult{};
        if (!health.blockingProblems(wantsMicrophone).empty()) {
            co_return StartResult(std::unexpected(RecorderError::permissionDenied(health.notificationBody(wantsMicrophone))));
        }
    }
    if (self->m_monitorRunning || self->isAutoRecording()) self->stop();
    auto factory = self->m_services.recorderFactory;
    std::unique_ptr<RecordingProvider> recorder = co_await factory();
    if (!self || !recorder) co_return StartResult{};
    const MicrophoneSelection& microphone = self->m_services.microphoneSelection;
    RecordingStart request;
    // The recorder follows every process of the chosen application's bundle.
    request.capturePIDs = DualSourceRecorder::resolveTapPIDs(pid);
    request.primaryPID = pid;
    request.noMic = microphone.kind == MicrophoneSelection::Kind::none;
    if (microphone.kind == MicrophoneSelection::Kind::device) request.micDeviceUID = microphone.uid;
    request.debugLogging = self->m_services.verboseDiagnostics();
    if (auto started = recorder->start(request); !started) {
        if (started.error().capture && started.error().capture->isSystemAudioRecordingPermissionDenied()) {
            self->onSystemAudioRecordingStartResult(SystemAudioRecordingStartResult::permissionDenied);
        }
        co_return StartResult(std::unexpected(started.error()));
    }
    self->onSystemAudioRecordingStartResult(SystemAudioRecordingStartResult::started);
    const auto startedAt = self->now();
    const WorkspaceID workspace = workspaceID ? *workspaceID : self->m_services.activeWorkspace();
    self->m_activeRecorder = std::move(recorder);
    auto state = self->snapshot();
    state.phase = WatchLoopPhase::recording;
    state.manualRecordingInfo = ManualRecordingInfo{pid, appName, title, titleIsUserChosen};
    state.detail = "Recording: " + title;
    state.recordingStartedAt = startedAt;
    state.recordingWorkspace = workspace;
    self->apply(state);
    self->m_services.manualProcessExitMonitor->start(pid, [weak = QPointer<WatchLoop>(self), pid] {
        if (!weak || !weak->m_manualRecordingInfo || weak->m_manualRecordingInfo->pid != pid) return;
        qCInfo(watchLoopLog, "Manually selected app (PID %d) exited — stopping recording", int(pid));
        weak->stopManualRecording();
    });
    self->scheduleManualMaxDuration(pid);
    qCInfo(watchLoopLog, "Manual recording started for %s (PID %d)", appName.c_str(), int(pid));
    co_return StartResult{};
}

void WatchLoop::scheduleManualMaxDuration(int32_t pid)
{
    if (m_manualMaxDurationTask) m_manualMaxDurationTask->cancel();
    CancellationToken token;
    m_manualMaxDurationTask = token;
    [](QPointer<WatchLoop> self, WatchLoopSleep sleep, CancellationToken token, int32_t pid) -> QCoro::Task<> {
        co_await sleep(manualMaxDurationSeconds, token);
        if (token.isCancelled() || !self) co_return;
        if (!self->m_manualRecordingInfo || self->m_manualRecordingInfo->pid != pid) co_return;
        qCInfo(watchLoopLog, "Max recording duration reached — stopping manual recording");
        self->notifyMaxDurationReached();
        self->stopManualRecording();
    }(QPointer<WatchLoop>(this), m_services.sleepProvider, token, pid);
}

void WatchLoop::stopManualRecording()
{
    if (!m_activeRecorder || !m_manualRecordingInfo) return;
    const ManualRecordingInfo info = *m_manualRecordingInfo;
    m_services.manualProcessExitMonitor->stop();
    if (m_manualMaxDurationTask) m_manualMaxDurationTask->cancel();
    m_manualMaxDurationTask.reset();
    const WorkspaceID workspace = consumeRecordingWorkspace();
    std::optional<std::string> failure;
    if (auto result = m_activeRecorder->stop(); result) {
        enqueueRecording(info.title, info.appName, *result, workspace, info.titleIsUserChosen);
    } else {
        if (result.error().unusable) persistUnusableCapture(info.title, info.appName, workspace, *result.error().unusable);
        failure = result.error().userMessage();
        qCCritical(watchLoopLog, "Failed to stop manual recording: %s", failure->c_str());
    }
    m_activeRecorder.reset();
    auto state = snapshot();
    state.phase = WatchLoopPhase::idle;
    state.manualRecordingInfo.reset();
    state.detail.clear();
    if (failure) state.lastError = failure;
    apply(state);
}
