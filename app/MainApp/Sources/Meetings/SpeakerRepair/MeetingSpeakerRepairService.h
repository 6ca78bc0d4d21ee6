#pragma once

#include "Meetings/Database/Workspace.h"
#include "Meetings/SpeakerRepair/SpeakerRepairAudio.h"
#include "Meetings/SpeakerRepair/SpeakerRepairPlayback.h"
#include "Meetings/SpeakerRepair/SpeakerRepairTypes.h"
#include "Meetings/UI/SpeakerReviewService.h"
#include "Naming/SpeakerNamingStore.h"
#include "Naming/SpeakerReviewAudio.h"
#include "Support/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <coroutine>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Connection;
class DiarizationProvider;
class MeetingsDatabase;
class NotificationBus;
class TranscribingEngine;
class UndoManager;
class VaultKeyProvider;

// Review and repair of a stored meeting's speakers ("Edit Speakers"): loads the stored speakers
// into a draft, analyses the recording again on request, saves the new attribution in one write
// with an undoable step, and keeps the workspace's saved voices in step through a durable queue.
// GUI thread; every disk, database, audio and voice-store wait runs on workers.
class MeetingSpeakerRepairService final : public SpeakerReviewRepairing {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<MeetingsDatabase> database;
        std::function<std::filesystem::path()> outputDirProvider;
        std::function<TranscribingEngine*()> transcriptionEngineProvider;
        std::function<std::shared_ptr<DiarizationProvider>()> diarizerFactory;
        SpeakerMatcherFactory speakerMatcherFactory;
        std::function<std::string()> micNameProvider;
        std::function<bool()> diarizeMicProvider;
        NotificationBus* notificationCenter = nullptr;
        std::shared_ptr<const VaultKeyProvider> keyProvider;
        std::shared_ptr<SpeakerRepairPlayback> playback;  // none: a local-only one over the database
        SpeakerRepairAudio::FolderRoot scratchRoot = SpeakerRepairAudio::launchScratchRoot;
        // Reads the meeting's queued saved-voice update back after a save, for the undo step;
        // none: from the database's queue. Given, it lets a test fail just that read.
        std::function<std::expected<std::optional<SpeakerProfileRepairRow>, std::string>(const std::string& key)>
            readBackRepairRow;
    };

    explicit MeetingSpeakerRepairService(Dependencies dependencies, QObject* parent = nullptr);
    ~MeetingSpeakerRepairService() override;

    // --- What the views read ----------------------------------------------------------------------
    const MeetingSpeakerRepairPhase& repairPhase(const std::string& slug) const;
    const std::set<std::string>& profileRepairWarnings() const noexcept { return m_profileRepairWarnings; }
    const std::set<std::string>& profileNeedsNewEvidence() const noexcept { return m_profileNeedsNewEvidence; }
    std::optional<SpeakerReviewAudio> reviewAudio(const std::string& slug) const;
    bool hasActiveTask(const std::string& slug) const { return m_activeTasks.contains(slug); }

    // --- SpeakerReviewRepairing -----------------------------------------------------------------
    bool hasProfileRepairWarning(const std::string& slug) const override;
    bool needsNewEvidence(const std::string& slug) const override;
    void retryProfileUpdate(const std::string& slug) override;
    SpeakerRepairPhase phase(const std::string& slug) const override;
    void startReview(const std::string& slug) override;
    void refreshReviewAudio(const std::string& slug) override;
    void cancel(const std::string& slug) override;
    void backToReview(const std::string& slug) override;
    void continueAfterLegacyChoice(const std::string& slug, bool replace) override;
    void continueAfterCorrectionChoice(const std::string& slug, bool useNewWording) override;
    void dismissSaved(const std::string& slug) override;
    std::optional<SpeakerReviewAudioNotice> reviewAudioNotice(const std::string& slug) const override;
    void downloadReviewAudio(const std::string& slug) override;
    void saveReviewDraft(const std::string& slug, const std::map<std::string, std::string>& names) override;
    void requestSave(const std::string& slug, const std::map<std::string, std::string>& mapping,
                     const std::map<std::string, SpeakerAuthorityRecord>& authorities,
                     UndoManager* undoManager) override;
    void reanalyze(const std::string& slug, SpeakerCountConstraint constraint,
                   const std::map<std::string, std::string>& draftMapping) override;
    void stopReanalysis(const std::string& slug) override;

    // One pass over the queued saved-voice updates; a request during a pass gets one more pass
    // after it, and the task ends once a pass that began after the request has finished.
    QCoro::Task<> retryPendingProfileRepairs();

Q_SIGNALS:
    // A queue pass finished (its requests are answered).
    void queuePassFinished();

private:
    struct ActiveTask {
        std::uint64_t id = 0;
        CancellationToken cancel;
    };

    // Changes made while a batch is open go out as one `changed` when the last batch closes.
    class ChangeBatch {
    public:
        explicit ChangeBatch(MeetingSpeakerRepairService& service);
        ~ChangeBatch();
        ChangeBatch(const ChangeBatch&) = delete;
        ChangeBatch& operator=(const ChangeBatch&) = delete;

    private:
        QPointer<MeetingSpeakerRepairService> m_service;
    };
    void announceChange();
    void setPhase(const std::string& slug, MeetingSpeakerRepairPhase phase);
    void setWarning(const std::string& slug, bool on);
    void setNeedsEvidence(const std::string& slug, bool on);
    void setReviewAudio(const std::string& slug, std::optional<SpeakerReviewAudio> audio);
    ActiveTask& beginTask(const std::string& slug);
    // Drops the entry only while it is still this task's.
    void endTask(const std::string& slug, std::uint64_t id);
    bool ownsTask(const std::string& slug, std::uint64_t id) const;
    void postChanged(const std::string& slug);
    void cleanupTemporaryAudio(const MeetingSpeakerRepairPhase& phase);
    void forgetReviewAudio(const std::string& slug);
    void planReviewAudio(const std::string& slug, const MeetingSpeakerRepairDraft& draft);
    std::shared_ptr<SpeakerMatcher> matcher(const std::string& workspaceID) const;
    std::string micLabel() const;
    // Where a save starts: a request, the answer to one of its questions, or the rows chosen.
    enum class SaveEntry { request, afterLegacyChoice, keepNewWording, keepExistingWording };
    struct SaveJob;
    void startSave(SaveEntry entry, PendingMeetingSpeakerRepair pending);
    static void saveOnWorker(SaveJob& job, Connection& connection);
    // The read-back and the undo snapshots, once the queue's pass has run.
    static void finishSaveOnWorker(SaveJob& job);
    // Steps share their snapshots: a long meeting's rows are never copied to run or file one.
    using UndoSnapshot = std::shared_ptr<const SpeakerRepairUndoSnapshot>;
    // `removed`: the saved voices the write before the step removed. Their persons became
    // tombstones, so a step that brings one back mints it a new person on the old one's basis.
    using RemovedVoices = std::set<std::string>;
    void registerUndo(const std::string& slug, UndoSnapshot target, UndoSnapshot inverse, RemovedVoices removed,
                      UndoManager& undoManager);
    void updateAnalysisStage(const std::string& slug, const MeetingSpeakerRepairDraft& draft, SpeakerAnalysisStage stage);

    static QCoro::Task<> load(QPointer<MeetingSpeakerRepairService> self, std::string slug, std::uint64_t id,
                              CancellationToken cancel);
    static QCoro::Task<> runSave(QPointer<MeetingSpeakerRepairService> self, std::shared_ptr<SaveJob> job,
                                 QPointer<UndoManager> undoManager, std::uint64_t id);
    static QCoro::Task<> runReanalysis(QPointer<MeetingSpeakerRepairService> self, std::string slug,
                                       MeetingSpeakerRepairDraft captured, SpeakerCountConstraint constraint,
                                       std::map<std::string, std::string> draftMapping, std::uint64_t id,
                                       CancellationToken cancel);
    static QCoro::Task<> applyUndoSnapshot(QPointer<MeetingSpeakerRepairService> self, std::string slug,
                                           UndoSnapshot target, UndoSnapshot inverse, RemovedVoices removed,
                                           std::function<void(UndoSnapshot, UndoSnapshot, RemovedVoices)> file);
    static QCoro::Task<> runQueuePass(QPointer<MeetingSpeakerRepairService> self);
    // Passes until every request so far is answered.
    QCoro::Task<> drainQueue();
    void finishPass(std::uint64_t upTo);
    // Each waiter once, from the event loop, whether or not the service is still there then.
    void resumeWaiters();
    static QCoro::Task<> fetchReviewAudio(QPointer<MeetingSpeakerRepairService> self, std::string slug,
                                         std::set<ArtifactKind> kinds, std::optional<std::string> destinationName);

    Dependencies m_deps;
    SpeakerNamingStore m_namingStore;
    std::map<std::string, MeetingSpeakerRepairPhase> m_phases;
    std::set<std::string> m_profileRepairWarnings;
    std::set<std::string> m_profileNeedsNewEvidence;
    std::map<std::string, SpeakerReviewAudio> m_reviewAudio;
    std::map<std::string, std::set<ArtifactKind>> m_audioKinds;
    std::map<std::string, std::string> m_audioDestinationNames;
    std::set<std::string> m_audioTasks;
    std::map<std::string, ActiveTask> m_activeTasks;
    std::map<std::string, QPointer<UndoManager>> m_undoManagers;
    std::uint64_t m_nextTaskID = 0;
    // Requests waiting for a pass to end; each is resumed once, from the event loop, by the next
    // pass to finish or by the service's end. (A signal awaited with qCoro can be delivered twice when two passes end in
    // one turn of the loop, the second time to a waiter that is gone.)
    std::vector<std::coroutine_handle<>> m_passWaiters;
    std::uint64_t m_queueRequested = 0;
    std::uint64_t m_queueCompleted = 0;
    bool m_queueRunning = false;
    int m_changeBatches = 0;
    bool m_changePending = false;
};
