#pragma once

#include "Detection/WatchLoop.h"
#include "Permissions/PermissionHealthCheck.h"
#include "Support/CancellationToken.h"
#include "Support/Platform/AppNotifying.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

enum class WatchLoopKind { callDetection, manualRecording };

// What the controller reaches of the rest of the application. The root state fills it from the
// settings, the processing queue, channel health and the permissions controller.
struct WatchingControllerServices {
    bool vaultLocked = false;  // fixed for the run
    std::function<bool()> callDetectionStartAllowed;      // no acknowledgement outstanding
    std::function<bool()> recordingResponsibilityGiven;
    std::function<bool()> microphoneWanted;               // the microphone selection is not "none"
    std::function<QCoro::Task<bool>()> ensureMicAccess;
    std::function<void()> rebuildPipeline;
    std::function<bool()> pipelineHasEngine;
    // A new, unstarted loop configured for its kind.
    std::function<std::unique_ptr<WatchLoop>(WatchLoopKind)> makeLoop;
    std::function<QCoro::Task<HealthCheckResult>(bool requiresMicrophone)> runPermissionCheck;
    std::function<void(const HealthCheckResult&, bool requiresMicrophone)> handlePermissionResult;
    std::function<void(PermissionStatus, bool requiresMicrophone)> updateSystemAudioStatus;
    std::function<void(std::function<RecordingProvider*()>)> startChannelHealth;
    std::function<void()> stopChannelHealth;
    std::function<std::optional<std::string>(const std::optional<WorkspaceID>&)> recordingWorkspaceLabel;
    AppNotifying* notifier = nullptr;
    // Awaited whenever a loop leaves its recording state (the live captions' tail).
    std::function<QCoro::Task<>()> flushLiveCaptions;
};

// The one way to switch call detection on and off and to start and stop a manual recording.
// Owns the current watch loop; overlapping starts are ordered by a generation number, so a
// superseded start never installs its loop. Main thread only.
class WatchingController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isWatching READ isWatching NOTIFY stateChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY stateChanged)
public:
    explicit WatchingController(WatchingControllerServices services, QObject* parent = nullptr);
    ~WatchingController() override;

    WatchLoop* watchLoop() const noexcept { return m_loop.get(); }
    // What the application handed in, as the loops are given it.
    const WatchingControllerServices& services() const noexcept { return m_services; }
    bool isWatching() const;
    bool isRecording() const;
    bool isStarting() const noexcept { return m_startTask.has_value() || m_manualStartTask.has_value(); }

    void toggleWatching();
    void startManualRecording(int32_t pid, std::string appName, std::string title, std::optional<WorkspaceID> workspaceID,
                              bool titleIsUserChosen);
    void stopManualRecording();
    void stopAutoRecording();
    bool retargetRecording(const WorkspaceID& workspace);

    // Brings the speech engines in line with the settings at each call-detection start.
    void setSyncEngines(std::function<void()> syncEngines) { m_syncEngines = std::move(syncEngines); }

Q_SIGNALS:
    // The loop was replaced, or its published state changed.
    void stateChanged();

private:
    uint64_t beginStartTransition();
    void clearLoopBeforeManualStart();
    void setLoop(std::unique_ptr<WatchLoop> loop);
    void attachStateChangeHandler(WatchLoop& loop, bool notifyOnRecording);
    void configureFreshPermissionCheck(WatchLoop& loop);
    bool isStale(uint64_t generation, const CancellationToken& token) const
    {
        return token.isCancelled() || m_startGeneration != generation;
    }
    void clearStartTask(std::optional<CancellationToken>& task, uint64_t generation);
    static QCoro::Task<> runCallDetectionStart(QPointer<WatchingController> self, uint64_t generation, CancellationToken token);
    static QCoro::Task<> runManualStart(QPointer<WatchingController> self, uint64_t generation, CancellationToken token,
                                        int32_t pid, std::string appName, std::string title,
                                        std::optional<WorkspaceID> workspaceID, bool titleIsUserChosen);

    WatchingControllerServices m_services;
    std::unique_ptr<WatchLoop> m_loop;
    std::optional<CancellationToken> m_startTask;
    std::optional<CancellationToken> m_manualStartTask;
    uint64_t m_startGeneration = 0;
    std::function<void()> m_syncEngines;
};
