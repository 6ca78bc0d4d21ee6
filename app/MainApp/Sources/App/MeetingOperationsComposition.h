#pragma once

#include <QUuid>

#include <functional>
#include <memory>

class AppSettings;
class BrookDiarizerFactory;
class EngineController;
class MeetingMoveService;
class MeetingReprocessService;
class MeetingSpeakerRepairService;
class MeetingTranscriptService;
class MeetingsDatabase;
class MeetingsStore;
class NotificationBus;
class OpsDatabase;
class PipelineController;
class QObject;
class ToastCenter;
class VaultKeyProvider;
class VoicePseudonymizer;
class WorkspaceRemovalService;
struct MeetingStageRunner;
struct OffloadServices;

struct MeetingOperationsWiring {
    AppSettings& settings;
    std::shared_ptr<MeetingsDatabase> meetingsDB;
    std::shared_ptr<OpsDatabase> opsDB;
    MeetingsStore& meetings;
    NotificationBus& notifications;
    PipelineController& pipeline;
    MeetingTranscriptService& transcriptService;
    EngineController& engines;
    BrookDiarizerFactory& diarizers;
    std::shared_ptr<const VaultKeyProvider> keys;
    const VoicePseudonymizer& pseudonyms;
    OffloadServices* offload;  // none in a degraded start
    // Opens the naming of a waiting job.
    std::function<void(QUuid jobID)> selectNamingJob;
    // Lives as long as the observer of "continue processing" requests.
    QObject& context;
};

// Moving meetings between workspaces, removing workspaces, speaker repair and running a stored
// meeting's stages.
struct MeetingOperations {
    std::unique_ptr<MeetingMoveService> moves;
    std::unique_ptr<WorkspaceRemovalService> workspaceRemoval;
    std::shared_ptr<MeetingSpeakerRepairService> speakerRepair;
    std::unique_ptr<MeetingStageRunner> stageRunner;
};

MeetingOperations makeMeetingOperations(const MeetingOperationsWiring& wiring);

struct MeetingReprocessWiring {
    AppSettings& settings;
    std::shared_ptr<MeetingsDatabase> meetingsDB;
    MeetingsStore& meetings;
    PipelineController& pipeline;
    ToastCenter& toasts;
    OffloadServices* offload;  // none in a degraded start
    MeetingStageRunner& stageRunner;  // reprocesses through the service
};

// Reprocessing a stored meeting for the stage runner.
std::unique_ptr<MeetingReprocessService> makeMeetingReprocessing(const MeetingReprocessWiring& wiring);
