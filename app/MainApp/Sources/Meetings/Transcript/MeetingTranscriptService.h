#pragma once

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Transcript/CorrectionPlanning.h"
#include "Meetings/Transcript/TranscriptServiceTypes.h"
#include "Support/UndoManager.h"
#include "Support/WorkerThreads.h"

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <expected>
#include <map>
#include <memory>
#include <set>
#include <string>

class NotificationBus;

Q_DECLARE_LOGGING_CATEGORY(meetingTranscriptServiceLog)

// Warnings a meeting view shows after an undo or redo of an edit could not be saved.
enum class MeetingTranscriptPostSaveWarning { correctionUndoFailed, speakerRenameFailed };

// The one service through which the interface changes a finished meeting's transcript. Lives on
// the GUI thread; database work runs on a worker against the meetings database's queue.
class MeetingTranscriptService : public QObject {
    Q_OBJECT
    // Slugs with at least one post-save warning; observers hear of every change request.
    Q_PROPERTY(QStringList postSaveWarningSlugs READ postSaveWarningSlugs NOTIFY postSaveWarningsChanged)

public:
    using Error = MeetingTranscriptServiceError;
    template <class T>
    using Result = std::expected<T, Error>;

    MeetingTranscriptService(std::shared_ptr<MeetingsDatabase> database, NotificationBus* notifications,
                             QObject* parent = nullptr);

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

    std::shared_ptr<MeetingsDatabase> m_database;
    QPointer<NotificationBus> m_notifications;
    std::map<std::string, std::set<MeetingTranscriptPostSaveWarning>> m_postSaveWarnings;
    bool m_isPersistingCorrection = false;
};
