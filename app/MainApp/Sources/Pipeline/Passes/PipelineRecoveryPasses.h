#pragma once

#include "Audio/Store/PairedRecordingResolver.h"
#include "Audio/Store/RecordingStore.h"
#include "Capture/CaptureSessionManifest.h"
#include "Meetings/Database/MeetingImport.h"
#include "Meetings/Database/MeetingRows.h"
#include "Pipeline/Queue/PipelineQueueServices.h"
#include "Vault/VaultKeyProvider.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class CaptureSessionLease;
class MeetingsDatabase;

// The storing pass, the import pass and the recovery passes of a queue build. Bookkeeping runs
// on the GUI thread; sealing, WAV checks, repairs and database writes run on worker threads.
class PipelineRecoveryPasses final : public PipelinePasses {
public:
    // `captureDir` is the folder whose own recordings seed the processed ledger.
    PipelineRecoveryPasses(std::shared_ptr<const VaultKeyProvider> keys, std::filesystem::path captureDir);

    QCoro::Task<bool> storeIncomingAudio(PipelineQueue& queue, PipelineJob job,
                                         std::shared_ptr<CaptureSessionLease> stagingLease,
                                         CancellationToken cancel) override;
    QCoro::Task<void> recoverOrphanedRecordings(PipelineQueue& queue, std::filesystem::path recordingsDir) override;
    QCoro::Task<void> repairStoredRawApps(PipelineQueue& queue) override;

    // Queues the unfinished import of the meeting again; false when it may not or need not run.
    bool retryImport(PipelineQueue& queue, const std::string& slug) const;

    // Gives every capture session that kept no usable audio one placeholder meeting.
    QCoro::Task<void> recoverManifestOnlySessions(PipelineQueue& queue, std::filesystem::path folder);
    // Takes the tracks a session folder still holds into the meeting that exists for it; true
    // when the meeting's files and evidence were rewritten.
    QCoro::Task<bool> rejoinStagedCapture(PipelineQueue& queue, PairedRecordingResolver::Group group,
                                          MeetingRow meeting, CaptureSessionManifest manifest);

    // 16 lower-case hexadecimal digits from a new random UUID.
    static std::string newStem();

    // How often an import waiting for room looks at the free space again.
    static constexpr std::chrono::milliseconds spaceRecheckInterval{2000};

private:
    std::optional<RecordingStore> store(const PipelineQueue& queue) const;
    QCoro::Task<bool> runImportPass(PipelineQueue& queue, PipelineJob job, RecordingStore store, CancellationToken cancel);
    // True once `folder`'s volume has `needs` bytes free; false when the job stopped waiting
    // (cancelled, gone or no longer storing).
    static QCoro::Task<bool> waitForRoom(PipelineQueue& queue, QUuid jobID, std::filesystem::path folder,
                                         std::int64_t needs, CancellationToken cancel);
    // Empty when done (or the job is gone); otherwise the failure's description.
    QCoro::Task<std::expected<void, std::string>> finishImport(PipelineQueue& queue, MeetingImport& record,
                                                               QUuid jobID, RecordingStore store);

    std::shared_ptr<const VaultKeyProvider> m_keys;
    std::filesystem::path m_captureDir;
};
