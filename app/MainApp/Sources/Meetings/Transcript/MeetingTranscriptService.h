#pragma once

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Transcript/CorrectionPlanning.h"
#include "Meetings/Transcript/MeetingTitleSuggestionOutcome.h"
#include "Meetings/Transcript/TranscriptServiceTypes.h"
#include "Settings/Store/RemoteProcessingGate.h"
#include "Support/CancellationToken.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/UndoManager.h"
#include "Support/WorkerThreads.h"

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

class ProtocolGenerating;

Q_DECLARE_LOGGING_CATEGORY(meetingTranscriptServiceLog)
Q_DECLARE_LOGGING_CATEGORY(meetingTitleRenameLog)

// Warnings a meeting view shows after an undo or redo of an edit could not be saved.
enum class MeetingTranscriptPostSaveWarning { correctionUndoFailed, speakerRenameFailed };

enum class MeetingProtocolRegenerationFailure { notConfigured, generationFailed, modelNotDownloaded, remoteNotConfirmed };

// A meeting's summary regeneration as the views show it; no entry means idle.
struct MeetingProtocolRegenerationState {
    enum class Phase { generating, failed, idle };
    Phase phase = Phase::idle;
    std::optional<std::int64_t> revision;  // generating: the transcript revision once read
    MeetingProtocolRegenerationFailure failure = MeetingProtocolRegenerationFailure::generationFailed;  // failed
    friend bool operator==(const MeetingProtocolRegenerationState&, const MeetingProtocolRegenerationState&) = default;
};

// The one service through which the interface changes a finished meeting's transcript. Lives on
// the GUI thread; database work runs on a worker against the meetings database's queue.
class MeetingTranscriptService : public QObject {
    Q_OBJECT
    // Slugs with at least one post-save warning; observers hear of every change request.
    Q_PROPERTY(QStringList postSaveWarningSlugs READ postSaveWarningSlugs NOTIFY postSaveWarningsChanged)
    // Meetings whose "Rename with AI" is running; notified only when the set changes.
    Q_PROPERTY(QStringList titleSuggestionSlugs READ titleSuggestionSlugs NOTIFY titleSuggestionsInFlightChanged)

public:
    using Error = MeetingTranscriptServiceError;
    template <class T>
    using Result = std::expected<T, Error>;

    // What the application answers about summaries; empty callbacks mean no generator.
    struct SummaryCallbacks {
        std::function<std::shared_ptr<ProtocolGenerating>(std::optional<std::string> language)> makeGenerator;
        std::function<bool()> summaryModelReady;
        std::function<RemoteProcessingGate::Verdict()> summaryRemoteVerdict;
        std::function<std::string()> defaultSummaryLanguage;
    };

    MeetingTranscriptService(std::shared_ptr<MeetingsDatabase> database, NotificationBus* notifications,
                             SummaryCallbacks summaries = {}, QObject* parent = nullptr);

    // Regenerates the summary; false while a run of that meeting is current.
    bool startProtocolRegeneration(const std::string& slug);
    void clearProtocolRegenerationFailure(const std::string& slug);
    // Called after every transcript change: a running regeneration stops and its state is idle.
    void cancelProtocolRegeneration(const std::string& slug);
    std::set<std::string> regeneratingSlugs() const;
    // Resumes once the current run of that meeting has ended; at once when there is none.
    QCoro::Task<void> waitForProtocolRegeneration(std::string slug);
    MeetingProtocolRegenerationState protocolRegenerationState(const std::string& slug) const;

    // The template's prompt fragment; the general template's when the id is absent or unknown.
    QCoro::Task<std::string> templateFragment(std::optional<std::string> templateID);
    // The workspace's templates in display order; empty when the read fails.
    QCoro::Task<std::vector<ProtocolTemplate>> protocolTemplates(WorkspaceID workspace);
    // The meeting's choice for its next summary; true (and announced) when a row changed.
    QCoro::Task<bool> setProtocolTemplate(std::string slug, std::string templateID);
    QCoro::Task<bool> setProtocolLanguage(std::string slug, std::string language);

    // Plans the correction on a fresh read of the meeting and stores it under the next revision;
    // registers "Correct Transcript" on the undo manager when one is given.
    QCoro::Task<Result<MeetingTranscriptCorrectionResult>> apply(MeetingTranscriptCorrectionRequest request,
                                                                 QPointer<UndoManager> undoManager);
    // Relabels every turn of `from` and returns the stored (trimmed) name; "Rename Speaker" on undo.
    QCoro::Task<Result<std::string>> renameSpeaker(std::string slug, std::string from, std::string to,
                                                   QPointer<UndoManager> undoManager);
    QCoro::Task<Result<MeetingTranscriptSnapshot>> loadSnapshot(std::string slug);
    // "meetingTranscriptDidChange" with {"slug": slug}, then "meetingsDidChange".
    void postChanged(const std::string& slug);
    NotificationBus* notifications() const { return m_notifications; }

    // A new title from the meeting's summary, stored with its provenance; never fails. A second
    // request for a meeting whose suggestion is still running gives `failed` without a model call.
    QCoro::Task<MeetingTitleSuggestionOutcome> suggestNewTitle(std::string slug);
    const std::set<std::string>& titleSuggestionsInFlight() const noexcept { return m_titleSuggestionsInFlight; }
    QStringList titleSuggestionSlugs() const;

    const std::map<std::string, std::set<MeetingTranscriptPostSaveWarning>>& postSaveWarningSets() const
    {
        return m_postSaveWarnings;
    }
    void setPostSaveWarning(MeetingTranscriptPostSaveWarning warning, bool isPresent, const std::string& slug);
    QStringList postSaveWarningSlugs() const;

    // The whole transcript state one undo step writes back.
    struct UndoSnapshot {
        std::string transcript;
        std::vector<TranscriptTurnRow> turns;
        std::vector<TranscriptCorrectionRow> corrections;
    };
    struct UndoTarget {
        std::string slug;
        QString actionName;
        MeetingTranscriptPostSaveWarning warning;
    };
    struct RememberedCorrectionUndo {
        std::string slug;
        RememberTerminologyTranscriptRequest replay;
        UndoSnapshot before;
    };
    // `target` is what the step writes; `inverse` what its counter-step writes back.
    void registerTranscriptUndo(const UndoTarget& undo, const UndoSnapshot& target, const UndoSnapshot& inverse,
                                UndoManager* undoManager);
    void registerRememberedCorrectionUndo(const RememberedCorrectionUndo& undo, const RememberedTerminologyOutcome& outcome,
                                          UndoManager* undoManager);

    // Runs one unit of work on a worker and maps its failure to the service's errors.
    template <class F>
    auto databaseWork(F work) -> QCoro::Task<Result<typename std::invoke_result_t<F&, MeetingsDatabase&>::value_type>>
    {
        using Value = typename std::invoke_result_t<F&, MeetingsDatabase&>::value_type;
        auto job = [database = m_database, work = std::move(work)]() mutable { return work(*database); };
        // Made outside the co_await: GCC 12 destroys temporaries of an awaited call twice.
        auto running = runOnWorker(std::move(job));
        auto outcome = co_await running;
        if (!outcome) {
            co_return std::unexpected(mapped(outcome.error()));
        }
        co_return Result<Value>(std::move(*outcome));
    }

Q_SIGNALS:
    void postSaveWarningsChanged();
    void protocolRegenerationStatesChanged();
    void protocolRunEnded(QUuid token);
    void titleSuggestionsInFlightChanged();

private:
    static Error mapped(const MeetingsDatabaseError& error);
    struct PersistedCorrection {
        TranscriptRevisionState revision;
        std::optional<RememberedTerminologyOutcome> rememberedTerminology;
        std::optional<RememberTerminologyTranscriptRequest> rememberRequest;
    };
    QCoro::Task<Result<PersistedCorrection>> persistCorrection(const CorrectionPlan& plan,
                                                               const MeetingTranscriptCorrectionRequest& request,
                                                               std::int64_t plannedRevision);
    // The steps write on the database queue and file their counter-step when the write is done.
    static QCoro::Task<void> runTranscriptUndo(QPointer<MeetingTranscriptService> service, UndoTarget undo,
                                               UndoSnapshot target, UndoSnapshot inverse, UndoManager::Filing filing);
    static QCoro::Task<void> runRevert(QPointer<MeetingTranscriptService> service, RememberedCorrectionUndo undo,
                                       RememberedTerminologyOutcome outcome, UndoManager::Filing filing);
    static QCoro::Task<void> runReplay(QPointer<MeetingTranscriptService> service, RememberedCorrectionUndo undo,
                                       UndoManager::Filing filing);
    void fileTranscriptUndo(const UndoTarget& undo, const UndoSnapshot& target, const UndoSnapshot& inverse,
                            const UndoManager::Filing& filing);
    void fileRevert(const RememberedCorrectionUndo& undo, const RememberedTerminologyOutcome& outcome,
                    const UndoManager::Filing& filing);

    enum class GenerationOutcome {
        notConfigured, saved, revisionMoved, cancelled, failed, modelNotDownloaded, remoteNotConfirmed };
    struct ActiveProtocolGeneration {
        QUuid token;
        CancellationToken cancel;
    };
    static QCoro::Task<void> runAndAnnounce(QPointer<MeetingTranscriptService> service, std::string slug, QUuid token,
                                            CancellationToken cancel);
    static QCoro::Task<void> runProtocolRegeneration(QPointer<MeetingTranscriptService> service, std::string slug,
                                                     QUuid token, CancellationToken cancel);
    static QCoro::Task<GenerationOutcome> generateProtocol(QPointer<MeetingTranscriptService> service,
                                                           std::string transcript, MeetingTranscriptSnapshot snapshot,
                                                           std::int64_t revision, CancellationToken cancel);
    void finishProtocolRegeneration(const std::string& slug, const QUuid& token, GenerationOutcome outcome);
    bool isCurrentProtocolGeneration(const std::string& slug, const QUuid& token) const;
    void setRegenerationState(const std::string& slug, MeetingProtocolRegenerationState state);

    void setTitleSuggestionInFlight(const std::string& slug, bool inFlight);
    static QCoro::Task<MeetingTitleSuggestionOutcome> decideTitleSuggestion(QPointer<MeetingTranscriptService> service,
                                                                             std::string slug);

    SummaryCallbacks m_summaries;
    std::map<std::string, MeetingProtocolRegenerationState> m_regenerationStates;
    std::map<std::string, ActiveProtocolGeneration> m_generationTasks;
    std::shared_ptr<MeetingsDatabase> m_database;
    QPointer<NotificationBus> m_notifications;
    std::map<std::string, std::set<MeetingTranscriptPostSaveWarning>> m_postSaveWarnings;
    bool m_isPersistingCorrection = false;
    std::set<std::string> m_titleSuggestionsInFlight;
};
