#pragma once

#include "Meetings/Database/ProcessingHold.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Pipeline/Queue/PipelineRules.h"
#include "Pipeline/Queue/ProtocolGeneratorChoice.h"
#include "Support/Platform/AppNotifying.h"
#include "Support/SerialQueue.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AppSettings;
class MeetingsDatabase;
class OpsDatabase;

// What the controller hands every queue it builds, beyond settings and databases.
struct PipelineControllerParts {
    std::filesystem::path logDir;  // the queue's own files
    std::filesystem::path captureDir;  // where recovery looks for forgotten recordings
    NotificationBus* notifications = nullptr;
    PipelineStageRunner* runner = nullptr;
    MeetingRowWriter* rowWriter = nullptr;
    PipelinePasses* passes = nullptr;
    std::function<std::unique_ptr<ProcessingActivityToken>()> beginActivity {};
    std::chrono::milliseconds completedJobLifetime {60'000};
    // Makers of the services other areas provide; a queue goes without those left out.
    std::function<std::shared_ptr<DiarizationProvider>(DiarizerMode, const OfflineDiarizerTuning&)> makeDiarizer {};
    std::function<std::shared_ptr<SpeechGating>(float threshold)> makeSpeechGate {};
    // The voice matcher of a workspace over the meetings database, tuned from the settings.
    std::function<SpeakerMatcherFactory(const AppSettings&, std::shared_ptr<MeetingsDatabase>)> makeMatcherFactory {};
    // A matcher with the given tuning, for the throwaway store of a queue without a database.
    SpeakerMatcherMaker makeMatcher {};
    SpeakerNamingSessionFactory makeNamingSession {};
};

// Owns the single processing queue: builds it from the settings once an engine exists,
// replaces it only when nothing is in flight, adds the user's files to it and tells the user
// how jobs ended.
class PipelineController : public QObject {
    Q_OBJECT
    Q_PROPERTY(PipelineQueue* queue READ queue NOTIFY queueChanged)

public:
    using EngineProvider = std::function<std::shared_ptr<TranscribingEngine>()>;

    PipelineController(AppSettings& settings, AppNotifying& notifier, std::shared_ptr<TerminalJobStore> terminalJobStore,
                       std::shared_ptr<MeetingsDatabase> meetings, std::shared_ptr<OpsDatabase> ops, bool vaultLocked,
                       PipelineControllerParts parts, QObject* parent = nullptr);
    ~PipelineController() override;

    PipelineQueue* queue() const noexcept { return m_queue.get(); }
    bool vaultLocked() const noexcept { return m_vaultLocked; }
    const std::shared_ptr<TerminalJobStore>& terminalJobStore() const noexcept { return m_terminalJobStore; }

    void setEngineProvider(EngineProvider provider) { m_engineProvider = std::move(provider); }
    void attachHoldProvider(PipelineQueue::HoldProvider provider);
    std::function<void()> onTranscriptCompleted;

    // Refused (logged) while a job runs, stores audio or waits for names.
    void rebuild();
    // Launch step: builds the full queue at once when the saved queue holds unfinished jobs or
    // the capture folder holds recordings to recover, so that work goes on by itself; otherwise
    // the queue is built at its first use. The probe runs off the GUI thread.
    QCoro::Task<PipelineLaunchPolicy::Decision> resumeAtLaunch();
    // The identifiers of the jobs made, groups first; empty when refused. The meeting and
    // microphone-delay lookups run off the GUI thread.
    QCoro::Task<std::vector<QUuid>> enqueueFiles(std::vector<std::filesystem::path> urls, bool autoSkipNaming,
                                                 std::optional<WorkspaceID> workspaceID,
                                                 std::optional<std::string> title, bool deleteOriginals);
    // How many of the files exist, when at least one job was made; else 0.
    QCoro::Task<int> enqueueExistingFiles(std::vector<std::filesystem::path> urls);

    // Summary back ends come from `factory`; the built-in one needs the local runtime while it lives.
    void setProtocolGeneratorFactory(ProtocolGeneratorChoice::Factory factory,
                                     std::weak_ptr<LocalRuntimeGate> localRuntime = {});
    // Held weakly, once the factory is set; until then the built-in back end makes no generator.
    void setLocalRuntimeGate(std::weak_ptr<LocalRuntimeGate> localRuntime);
    // The summary generator the settings name, for `language` or the summary language setting;
    // none unless the settings' endpoint is confirmed for remote processing, and none before a
    // factory is set. Never fails.
    std::shared_ptr<ProtocolGenerating> makeProtocolGenerator(std::optional<std::string> language = std::nullopt) const;

    // Finishes when the newest rebuild's restore and launch work and the lookups and notifications
    // asked for so far are done.
    QCoro::Task<void> settled();

Q_SIGNALS:
    void queueChanged();

private:
    std::unique_ptr<PipelineQueue> makeQueue(bool withEngine);
    void configureCallbacks();
    QCoro::Task<void> notifyStateChange(PipelineJob job, JobState to);
    void announce(const PipelineJob& job, JobState to, const std::optional<MeetingRow>& row);
    QCoro::Task<void> reconcileInterruptedStages();
    QCoro::Task<void> launchWork(PipelineQueue* queue);
    QCoro::Task<void> refreshKnownSpeakerNames(PipelineQueue* queue);
    std::shared_ptr<DiarizationProvider> makeBrookDiarizer(DiarizerMode mode) const;

    AppSettings& m_settings;
    AppNotifying& m_notifier;
    std::shared_ptr<TerminalJobStore> m_terminalJobStore;
    std::shared_ptr<MeetingsDatabase> m_meetings;
    std::shared_ptr<OpsDatabase> m_ops;
    bool m_vaultLocked;
    PipelineControllerParts m_parts;
    EngineProvider m_engineProvider;
    PipelineQueue::HoldProvider m_holdProvider;
    std::optional<ProtocolGeneratorChoice> m_protocolGenerators;
    std::unique_ptr<PipelineQueue> m_queue;
    std::vector<std::unique_ptr<PipelineQueue>> m_retiredQueues;  // replaced, kept until their work ends
    SerialQueue m_lookups {"pipeline.lookups"};
    // Announcements leave in the order of the state changes, whichever lookup is seen finished first.
    struct ReadyAnnouncement {
        PipelineJob job;
        JobState to;
        std::optional<MeetingRow> row;
    };
    std::uint64_t m_announcementsAsked = 0;
    std::uint64_t m_announcementsMade = 0;
    std::map<std::uint64_t, ReadyAnnouncement> m_readyAnnouncements;
    SerialQueue m_launchRepairs {"pipeline.launch"};  // WAV repair and crash recovery
    QFuture<void> m_rebuilt = QtFuture::makeReadyFuture();  // the newest rebuild's restore and launch work
};
