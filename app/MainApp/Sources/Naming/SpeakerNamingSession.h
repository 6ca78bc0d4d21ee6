#pragma once

#include "Audio/Store/RecordingStore.h"
#include "Diarization/DiarizationProvider.h"
#include "Naming/SpeakerNamingStore.h"
#include "Naming/Voices/SpeakerAuthorityRecord.h"
#include "Pipeline/Queue/PipelineJob.h"
#include "Pipeline/Queue/SpeakerNamingHandOver.h"
#include "Support/CancellationToken.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class PipelineQueue;
class RecognitionStatsLog;
class VaultKeyProvider;

// The names the user confirmed and the attestations of the people whose voices may be kept.
struct SpeakerNamingConfirmation {
    std::map<std::string, std::string> mapping;  // speaker key → name
    std::map<std::string, SpeakerAuthorityRecord> attestations;  // by name, as written in `mapping`
    friend bool operator==(const SpeakerNamingConfirmation&, const SpeakerNamingConfirmation&) = default;
};

// The naming dialog's answer for one payload.
struct SpeakerNamingResult {
    enum class Kind { confirmed, reanalyze, cancelReanalysis, skipped };
    Kind kind = Kind::skipped;
    SpeakerNamingConfirmation confirmation {};  // confirmed
    SpeakerCountConstraint speakerCount {};  // reanalyze
    std::map<std::string, std::string> draftMapping {};  // reanalyze

    static SpeakerNamingResult confirmed(SpeakerNamingConfirmation confirmation)
    {
        return {Kind::confirmed, std::move(confirmation), {}, {}};
    }
    static SpeakerNamingResult skipped() { return {}; }
    // Analyse the speakers again; `draftMapping` holds the names typed so far by speaker key.
    static SpeakerNamingResult reanalyze(SpeakerCountConstraint speakerCount,
                                         std::map<std::string, std::string> draftMapping)
    {
        return {Kind::reanalyze, {}, speakerCount, std::move(draftMapping)};
    }
    static SpeakerNamingResult cancelReanalysis() { return {Kind::cancelReanalysis, {}, {}, {}}; }
};

// Every job whose speakers wait for names, for the life of the process: keeps each payload in
// memory and in the naming-session table, restores them at launch, and when the user answers,
// commits the confirmed names and finishes the job, or keeps the current names when the user
// skips. Lives on the GUI thread, held by the processing queue.
class SpeakerNamingSession final : public QObject, public SpeakerNamingCoordinator {
    Q_OBJECT

public:
    // Re-renders a transcript from diarized turns and names; none when nothing renders.
    using RenderTranscript = std::function<std::optional<std::string>(
        const DiarizationRun&, const std::vector<TimestampedSegment>&, bool isDualSource,
        const std::map<std::string, std::string>& names)>;
    // The job's workspace dictionary applied to a transcript.
    using ApplyTerminology = std::function<std::string(const std::string&, const QUuid& jobID)>;
    using Clock = std::function<VoiceTimestamp()>;
    // What re-analysis asks of the two-track diarization besides the engine and the files.
    struct TwoTrackRequest {
        QUuid jobID;
        std::string title;
        double micDelay = 0;
        SpeakerCountConstraint speakerCount {};
    };
    // Both tracks of a job diarized apart and merged, as the pipeline does it.
    using DiarizeTwoTracks = std::function<QCoro::Task<std::expected<DiarizationRun, DiarizerFailure>>(
        std::shared_ptr<DiarizationProvider>, std::filesystem::path app, std::filesystem::path mic, TwoTrackRequest,
        CancellationToken)>;

    struct Extras {
        std::shared_ptr<RecognitionStatsLog> statsLog {};
        RenderTranscript render {};
        ApplyTerminology terminology {};
        Clock clock {};
        // Opens sealed working audio for re-analysis.
        std::shared_ptr<const VaultKeyProvider> keyProvider {};
        DiarizeTwoTracks diarizeTwoTracks {};
    };

    SpeakerNamingSession(PipelineQueue* queue, const SpeakerNamingSessionServices& services, Extras extras);
    ~SpeakerNamingSession() override;

    // --- What the queue and the stages call ------------------------------------------------------
    std::optional<SpeakerNamingData> namingData(const QUuid& jobID) const override;
    void removeNamingData(const QUuid& jobID, const std::optional<std::string>& slug) override;
    QCoro::Task<bool> hasSavedNamingData(std::string slug) override;
    void saveNamingData(const SpeakerNamingData& data, const std::string& slug) override;
    void holdForNaming(SpeakerNamingData data, std::map<std::string, std::string> suggested,
                       std::map<std::string, std::vector<TopCandidate>> topCandidates) override;
    void recordRecognition(const std::map<std::string, std::string>& suggested,
                           const std::map<std::string, std::string>& userMapping,
                           const std::map<std::string, std::vector<TopCandidate>>& topCandidates, const QUuid& jobID,
                           const std::string& title, std::optional<RecognitionAction> forcedAction) override;
    void applyStoredTracks(const QUuid& jobID, const std::string& slug, const RecordingStoreIngested& stored) override;
    bool restore(const QUuid& jobID, const std::string& slug) override;
    void cleanupStalePending(const std::vector<PipelineJob>& pendingJobs, double maxAge) override;

    // --- What the naming window calls ------------------------------------------------------------
    const std::map<QUuid, SpeakerNamingData>& speakerNamingDataByJob() const noexcept { return m_data; }
    const std::map<QUuid, std::string>& reviewSaveErrors() const noexcept { return m_reviewSaveErrors; }
    void saveDraftNames(const QUuid& jobID, std::map<std::string, std::string> names);
    // The answer for a waiting job; a job without a payload is left alone. Finishes when the
    // answer's own work (commit, summary) is done.
    QCoro::Task<void> completeSpeakerNaming(QUuid jobID, SpeakerNamingResult result);

    // Whether a re-analysis of the job runs; a second `reanalyze` answer meanwhile is ignored.
    bool isReanalysing(const QUuid& jobID) const override { return m_reanalyses.contains(jobID); }
    // Diarizes the waiting job's stored working audio again and replaces its payload with the new
    // speakers, carrying the typed names over. Every outcome is published through the payload's
    // analysis state, the job state and the showSpeakerNaming notification; a cancelled token
    // brings the prior speakers back.
    QCoro::Task<void> lateDiarization(QUuid jobID, SpeakerCountConstraint speakerCount,
                                      std::map<std::string, std::string> draftMapping, CancellationToken cancel);

    // The job's transcript: the queue's, the meeting's, or rebuilt from the payload.
    QCoro::Task<std::optional<std::string>> resolvedTranscript(QUuid jobID);
    // Recognition outcomes with the job's stashed suggestions; none without a user mapping.
    void recordOutcome(const QUuid& jobID, const SpeakerNamingData& data,
                       const std::optional<std::map<std::string, std::string>>& userMapping);

Q_SIGNALS:
    void namingDataChanged();
    void reviewSaveErrorsChanged();

private:
    QCoro::Task<void> confirm(QUuid jobID, SpeakerNamingConfirmation confirmation);
    QCoro::Task<void> continueWithCurrentNames(QUuid jobID, std::optional<std::string> slug);
    QCoro::Task<std::optional<std::string>> preparedConfirmedTranscript(QUuid jobID,
                                                                        std::map<std::string, std::string> mapping);
    QCoro::Task<void> reapplySpeakerNames(QUuid jobID, std::map<std::string, std::string> mapping,
                                          std::string committedTranscript,
                                          std::map<std::string, SpeakerAuthorityRecord> authorities);
    QCoro::Task<void> generateProtocolForExistingJob(QUuid jobID);
    std::optional<std::string> relabeledTranscript(const SpeakerNamingData& data,
                                                   const std::map<std::string, std::string>& mapping) const;
    std::optional<std::string> recoveredTranscript(const QUuid& jobID) const;
    void forget(const QUuid& jobID);
    void setReviewError(const QUuid& jobID, std::optional<std::string> text);
    VoiceTimestamp now() const;

    // Why a re-analysis run ended without a result: a stop, or the sentence the dialog shows.
    struct LateRunFailure {
        bool cancelled = false;
        std::string message;
    };
    using LateRun = std::expected<DiarizationRun, LateRunFailure>;
    QCoro::Task<void> reanalyse(QUuid jobID, SpeakerCountConstraint speakerCount,
                                std::map<std::string, std::string> draftMapping, CancellationToken cancel);
    std::shared_ptr<DiarizationProvider> resolveLateDiarizer() const;
    QCoro::Task<LateRun> runLateDiarization(std::shared_ptr<DiarizationProvider> diarizer, RecordingStore store,
                                            std::string slug, double micDelay,
                                            SpeakerNamingData data, SpeakerCountConstraint speakerCount,
                                            CancellationToken cancel);
    // The new payload with the matcher's suggestions and candidates for the new speakers.
    struct LateNaming {
        SpeakerNamingData data;
        std::map<std::string, std::string> suggested;
        std::map<std::string, std::vector<TopCandidate>> topCandidates;
    };
    std::optional<LateNaming> buildNamingData(const QUuid& jobID, const std::string& title,
                                                     const DiarizationResult& diarization,
                                                     const SpeakerNamingData& prior,
                                                     const std::map<std::string, std::string>& draftMapping) const;
    void rewriteTranscriptFromLateRun(const DiarizationRun& run, const std::map<std::string, std::string>& autoNames,
                                      bool isDualSource, const QUuid& jobID);
    // Stores a changed copy under a fresh revision, saves it and tells the naming window.
    void publish(SpeakerNamingData data, const std::string& slug);
    bool isCurrentReanalysis(const QUuid& jobID, const CancellationToken& cancel) const;

    QPointer<PipelineQueue> m_queue;
    SpeakerNamingStore m_store;
    SpeakerMatcherFactory m_matcherFactory;
    Extras m_extras;
    bool m_diarizeMicTrack = true;
    DiarizationFactory m_diarizationFactory;
    DiarizationFactoryWithMode m_diarizationFactoryWithMode;
    std::map<QUuid, CancellationToken> m_reanalyses;  // the running re-analysis of each job

    std::map<QUuid, SpeakerNamingData> m_data;
    std::map<QUuid, std::string> m_reviewSaveErrors;
    std::map<QUuid, std::map<std::string, std::string>> m_suggested;
    std::map<QUuid, std::map<std::string, std::vector<TopCandidate>>> m_topCandidates;
};

// The first eight characters of the job id, lower case, as log lines name jobs.
std::string shortJobID(const QUuid& jobID);
