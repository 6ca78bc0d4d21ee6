#include "Detection/WatchingController.h"

#include "Detection/CallDetectionTexts.h"
#include "Support/Logging.h"

#include <QTimer>

#include <QCoro/QCoroSignal>

TALLYHOLLOW_LOG(watchingControllerLog, "WatchingController")

namespace {

// A start runs in a later turn of the event loop, as a task would, so that a second request in
// the same turn finds it in flight.
QCoro::Task<> nextTurn()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await qCoro(&timer, &QTimer::timeout);
}

}  // namespace

WatchingController::WatchingController(WatchingControllerServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    if (!m_services.ensureMicAccess) m_services.ensureMicAccess = []() -> QCoro::Task<bool> { co_return true; };
    if (!m_services.microphoneWanted) m_services.microphoneWanted = [] { return true; };
    if (!m_services.rebuildPipeline) m_services.rebuildPipeline = [] {};
    if (!m_services.pipelineHasEngine) m_services.pipelineHasEngine = [] { return true; };
    if (!m_services.startChannelHealth) m_services.startChannelHealth = [](std::function<RecordingProvider*()>) {};
    if (!m_services.stopChannelHealth) m_services.stopChannelHealth = [] {};
}

WatchingController::~WatchingController()
{
    if (m_startTask) m_startTask->cancel();
    if (m_manualStartTask) m_manualStartTask->cancel();
    if (m_loop) m_loop->stop();
}

bool WatchingController::isWatching() const
{
    return m_loop && m_loop->state() != WatchLoopPhase::idle && !m_loop->isManualRecording();
}

bool WatchingController::isRecording() const
{
    return m_loop && m_loop->state() == WatchLoopPhase::recording;
}

void WatchingController::setLoop(std::unique_ptr<WatchLoop> loop)
{
    if (loop.get() == m_loop.get()) return;
    if (m_loop) m_loop->disconnect(this);
    m_loop = std::move(loop);
    if (m_loop) connect(m_loop.get(), &WatchLoop::publishedChanged, this, &WatchingController::stateChanged);
    Q_EMIT stateChanged();
}

uint64_t WatchingController::beginStartTransition()
{
    ++m_startGeneration;
    for (auto* task : {&m_startTask, &m_manualStartTask}) {
        if (*task) (*task)->cancel();
        task->reset();
    }
    return m_startGeneration;
}

void WatchingController::clearStartTask(std::optional<CancellationToken>& task, uint64_t generation)
{
    if (m_startGeneration == generation && task) task.reset();
}

void WatchingController::toggleWatching()
{
    if (m_loop && m_loop->isManualRecording()) return;
    if (m_loop && m_loop->state() != WatchLoopPhase::idle) {
        beginStartTransition();
        m_loop->stop();
        setLoop(nullptr);
        return;
    }
    if (m_services.vaultLocked) {
        qCInfo(watchingControllerLog, "Call Detection start refused: meetings vault locked");
        return;
    }
    if (m_services.callDetectionStartAllowed && !m_services.callDetectionStartAllowed()) {
        qCInfo(watchingControllerLog, "Call Detection start refused: acknowledgement outstanding");
        return;
    }
    if (m_startTask) return;
    const uint64_t generation = beginStartTransition();
    if (m_loop && m_loop->state() == WatchLoopPhase::idle) {
        m_loop->stop();
        setLoop(nullptr);
    }
    CancellationToken token;
    m_startTask = token;
    runCallDetectionStart(QPointer<WatchingController>(this), generation, token);
}

QCoro::Task<> WatchingController::runCallDetectionStart(QPointer<WatchingController> self, uint64_t generation,
                                                       CancellationToken token)
{
    co_await nextTurn();
    if (!self) co_return;
    if (self->m_syncEngines) self->m_syncEngines();
    self->m_services.rebuildPipeline();
    if (!self->isStale(generation, token)) {
        auto loop = self->m_services.makeLoop(WatchLoopKind::callDetection);
        self->attachStateChangeHandler(*loop, true);
        self->configureFreshPermissionCheck(*loop);
        if (!self->isStale(generation, token)) {
            self->setLoop(std::move(loop));
            self->m_loop->start();
        }
    }
    self->clearStartTask(self->m_startTask, generation);
}

void WatchingController::clearLoopBeforeManualStart()
{
    if (!m_loop) return;
    if (m_loop->state() != WatchLoopPhase::idle && m_loop->isManualRecording()) return;
    m_loop->stop();
    setLoop(nullptr);
}

void WatchingController::startManualRecording(int32_t pid, std::string appName, std::string title,
                                              std::optional<WorkspaceID> workspaceID, bool titleIsUserChosen)
{
    if (m_loop && m_loop->isManualRecording()) return;
    if (m_services.vaultLocked) {
        qCInfo(watchingControllerLog, "Manual recording refused: meetings vault locked");
        return;
    }
    if (m_services.recordingResponsibilityGiven && !m_services.recordingResponsibilityGiven()) {
        qCInfo(watchingControllerLog, "Manual recording refused: acknowledgement outstanding");
        return;
    }
    const uint64_t generation = beginStartTransition();
    clearLoopBeforeManualStart();
    CancellationToken token;
    m_manualStartTask = token;
    runManualStart(QPointer<WatchingController>(this), generation, token, pid, std::move(appName), std::move(title),
                   std::move(workspaceID), titleIsUserChosen);
}

QCoro::Task<> WatchingController::runManualStart(QPointer<WatchingController> self, uint64_t generation, CancellationToken token,
                                                 int32_t pid, std::string appName, std::string title,
                                                 std::optional<WorkspaceID> workspaceID, bool titleIsUserChosen)
{
    co_await nextTurn();
    if (!self) co_return;
    if (self->m_services.microphoneWanted()) {
        auto ensure = self->m_services.ensureMicAccess;
        (void)co_await ensure();  // the answer changes nothing here: the permission check decides
        if (!self) co_return;
    }
    const auto finish = [&] {
        if (self) self->clearStartTask(self->m_manualStartTask, generation);
    };
    if (self->isStale(generation, token)) {
        finish();
        co_return;
    }
    if (!self->m_services.pipelineHasEngine()) self->m_services.rebuildPipeline();
    std::unique_ptr<WatchLoop> built;
    if (!self->isStale(generation, token)) built = self->m_services.makeLoop(WatchLoopKind::manualRecording);
    if (!built || self->isStale(generation, token)) {
        finish();
        co_return;
    }
    QPointer<WatchLoop> loop(built.get());
    self->setLoop(std::move(built));
    self->attachStateChangeHandler(*loop, false);
    self->configureFreshPermissionCheck(*loop);
    auto starting = loop->startManualRecording(pid, appName, title, workspaceID, titleIsUserChosen);
    const auto started = co_await std::move(starting);
    if (!self) co_return;
    const bool installed = loop && self->m_loop.get() == loop.data();
    if (started) {
        if ((self->isStale(generation, token) || !installed) && loop) loop->stop();
    } else if (!self->isStale(generation, token) && installed) {
        if (self->m_services.notifier) {
            self->m_services.notifier->notify(QStringLiteral("Recording Didn't Start"),
                                              QString::fromStdString(started.error().userMessage()),
                                              NotificationCategoryKind::openApp, {});
        }
        self->setLoop(nullptr);
    }
    finish();
}

void WatchingController::stopManualRecording()
{
    if (m_manualStartTask) {
        WatchLoop* current = m_loop.get();
        beginStartTransition();
        if (!current || current->isManualRecording()) return;  // the superseded start stops it
        current->stop();
        if (m_loop.get() == current) setLoop(nullptr);
        return;
    }
    if (m_loop) m_loop->stopManualRecording();
    setLoop(nullptr);
}

void WatchingController::stopAutoRecording()
{
    if (m_loop) m_loop->stopAutoRecording();
}

bool WatchingController::retargetRecording(const WorkspaceID& workspace)
{
    return m_loop && m_loop->retargetRecording(workspace);
}

void WatchingController::configureFreshPermissionCheck(WatchLoop& loop)
{
    const bool requiresMicrophone = loop.requiresMicrophoneForRecording();
    const QPointer<WatchingController> self(this);
    if (m_services.runPermissionCheck) {
        loop.setPermissionChecker([self, requiresMicrophone, run = m_services.runPermissionCheck]() -> QCoro::Task<HealthCheckResult> {
            const HealthCheckResult result = co_await run(requiresMicrophone);
            if (self && self->m_services.handlePermissionResult) self->m_services.handlePermissionResult(result, requiresMicrophone);
            co_return result;
        });
    }
    loop.onSystemAudioRecordingStartResult = [self, weakLoop = QPointer<WatchLoop>(&loop)](SystemAudioRecordingStartResult result) {
        if (!self || !self->m_services.updateSystemAudioStatus) return;
        const bool requiresMicrophone = weakLoop ? weakLoop->requiresMicrophoneForRecording() : self->m_services.microphoneWanted();
        self->m_services.updateSystemAudioStatus(
            result == SystemAudioRecordingStartResult::started ? PermissionStatus::healthy : PermissionStatus::denied,
            requiresMicrophone);
    };
}

void WatchingController::attachStateChangeHandler(WatchLoop& loop, bool notifyOnRecording)
{
    loop.onStateChange = [self = QPointer<WatchingController>(this), weakLoop = QPointer<WatchLoop>(&loop), notifyOnRecording,
                          notifier = m_services.notifier](WatchLoopPhase from, WatchLoopPhase to) {
        if (to != WatchLoopPhase::recording) {
            if (self) self->m_services.stopChannelHealth();
            if (from == WatchLoopPhase::recording && self && self->m_services.flushLiveCaptions) {
                [](std::function<QCoro::Task<>()> flush) -> QCoro::Task<> {
                    auto flushing = flush();
                    co_await std::move(flushing);
                }(self->m_services.flushLiveCaptions);
            }
            return;
        }
        if (notifyOnRecording && weakLoop && weakLoop->currentMeeting() && self && notifier) {
            std::optional<std::string> label;
            if (weakLoop->recordingWorkspace() && self->m_services.recordingWorkspaceLabel) {
                label = self->m_services.recordingWorkspaceLabel(weakLoop->recordingWorkspace());
            }
            const std::string body = RecordingWorkspacePresentation::startedBody(weakLoop->currentMeeting()->title, label);
            notifier->notify(QStringLiteral("Meeting Detected"), QString::fromStdString(body), NotificationCategoryKind::recordingStarted,
                             {}, NotificationPresentation{NotificationInterruptionLevel::active, false, std::nullopt});
        }
        if (self) {
            self->m_services.startChannelHealth([self]() -> RecordingProvider* {
                return self && self->m_loop ? self->m_loop->activeRecorder() : nullptr;
            });
        }
    };
}
