#pragma once

// Stores the recordings that skip the processing queue: a record-only recording sealed into the
// recording store and written as a meeting with a pending-recording row, and a capture that
// produced no audio written as a meeting that keeps only its evidence.

#include "Detection/WatchLoop.h"
#include "Support/JsonEncoding.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class MeetingsDatabase;
class OpsDatabase;
class SerialQueue;
class VaultKeyProvider;

struct RecordOnlyPersistenceError {
    enum class Kind { audioNotStored };
    Kind kind = Kind::audioNotStored;
    std::string userMessage() const { return "The recording could not be moved into the output folder."; }
    friend bool operator==(const RecordOnlyPersistenceError&, const RecordOnlyPersistenceError&) = default;
};

class RecordOnlyCaptureStore final : public FinishedCaptureStoring {
public:
    struct Services {
        std::function<std::filesystem::path()> outputDir;
        std::shared_ptr<const VaultKeyProvider> vaultKeys;
        std::shared_ptr<MeetingsDatabase> meetings;  // none: nothing can be saved
        std::shared_ptr<OpsDatabase> ops;            // none: no microphone delay is kept
        std::function<jsonenc::Timestamp()> now;     // none: the system clock
    };

    explicit RecordOnlyCaptureStore(Services services);
    ~RecordOnlyCaptureStore() override;

    // File moves and database writes run on the store's own worker, one recording at a time.
    QCoro::Task<RecordOnlyStorageOutcome> persistRecordOnlyCapture(std::string title, std::string appName,
                                                                  RecordingResult recording, WorkspaceID workspace) override;
    QCoro::Task<bool> persistUnusableCapture(std::string title, std::string appName, WorkspaceID workspace,
                                             UnusableCapture failure, bool recordOnly) override;

    // The same, blocking, on the calling thread.
    RecordOnlyStorageOutcome storeRecordOnly(const std::string& title, const std::string& appName,
                                             const RecordingResult& recording, const WorkspaceID& workspace) const;
    bool storeUnusable(const std::string& title, const std::string& appName, const WorkspaceID& workspace,
                       const UnusableCapture& failure, bool recordOnly) const;

private:
    Services m_services;
    std::unique_ptr<SerialQueue> m_worker;
};
