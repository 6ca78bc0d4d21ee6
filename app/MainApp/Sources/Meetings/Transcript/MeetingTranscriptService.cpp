#include "Meetings/Transcript/MeetingTranscriptService.h"

#include "Cleanup/TranscriptTurnRenderer.h"
#include "Cleanup/Utf16Text.h"
#include "Meetings/Database/TextTrimming.h"
#include "Support/JsonEncoding.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"

#include <QPointer>
#include <QUuid>

#include <chrono>

Q_LOGGING_CATEGORY(meetingTranscriptServiceLog, "com.tallyhollow.MeetingTranscriptService")

namespace {

using Kind = MeetingTranscriptServiceError::Kind;

const QString correctTranscript = QStringLiteral("Correct Transcript");
const QString renameSpeakerAction = QStringLiteral("Rename Speaker");

jsonenc::Timestamp now()
{
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

std::string newUUID()
{
    return jsonenc::formatUuid(QUuid::createUuid());
}

TranscriptWriteGuard::Content contentOf(const MeetingTranscriptService::UndoSnapshot& snapshot)
{
    std::vector<TranscriptTurnRow> turns = snapshot.turns;
    std::ranges::stable_sort(turns, {}, &TranscriptTurnRow::idx);
    return {snapshot.transcript, std::move(turns)};
}

// Clears the one-update-at-a-time flag on every way out, unless its service has gone meanwhile.
class PersistingFlag {
public:
    PersistingFlag(const QObject* owner, bool& flag) : m_owner(owner), m_flag(flag) { m_flag = true; }
    PersistingFlag(const PersistingFlag&) = delete;
    PersistingFlag& operator=(const PersistingFlag&) = delete;
    ~PersistingFlag()
    {
        if (m_owner) {
            m_flag = false;
        }
    }

private:
    QPointer<const QObject> m_owner;
    bool& m_flag;
};

}  // namespace

MeetingTranscriptService::MeetingTranscriptService(std::shared_ptr<MeetingsDatabase> database,
                                                   NotificationBus* notifications, SummaryCallbacks summaries,
                                                   QObject* parent)
    : QObject(parent)
    , m_summaries(std::move(summaries))
    , m_database(std::move(database))
    , m_notifications(notifications)
{
}

MeetingTranscriptServiceError MeetingTranscriptService::mapped(const MeetingsDatabaseError& error)
{
    if (error.kind == MeetingsDatabaseError::Kind::terminologyRefused
        && error.terminologyRefusal.kind == TerminologyPersistenceError::Kind::variantConflict) {
        return Error::conflict(error.terminologyRefusal.variantText, error.terminologyRefusal.existingCanonicalText);
    }
    if (error.kind == MeetingsDatabaseError::Kind::transcriptChanged) {
        return Error::of(Kind::selectionChanged);
    }
    qCCritical(meetingTranscriptServiceLog).noquote() << "database_operation_failed";
    return Error::of(Kind::persistenceFailed);
}

void MeetingTranscriptService::postChanged(const std::string& slug)
{
    if (!m_notifications) {
        return;
    }
    m_notifications->post(AppNotificationName::meetingTranscriptDidChange,
                          {{QStringLiteral("slug"), QString::fromStdString(slug)}});
    m_notifications->post(AppNotificationName::meetingsDidChange);
}

void MeetingTranscriptService::setPostSaveWarning(MeetingTranscriptPostSaveWarning warning, bool isPresent,
                                                  const std::string& slug)
{
    auto& warnings = m_postSaveWarnings[slug];
    if (isPresent) {
        warnings.insert(warning);
    } else {
        warnings.erase(warning);
    }
    if (warnings.empty()) {
        m_postSaveWarnings.erase(slug);
    }
    Q_EMIT postSaveWarningsChanged();
}

QStringList MeetingTranscriptService::postSaveWarningSlugs() const
{
    QStringList slugs;
    for (const auto& [slug, warnings] : m_postSaveWarnings) {
        slugs.append(QString::fromStdString(slug));
    }
    return slugs;
}

QCoro::Task<MeetingTranscriptService::Result<MeetingTranscriptSnapshot>> MeetingTranscriptService::loadSnapshot(
    std::string slug)
{
    auto read =
        [slug](MeetingsDatabase& database) -> std::expected<std::optional<MeetingTranscriptSnapshot>, MeetingsDatabaseError> {
            auto row = database.meetingBySlug(slug);
            if (!row) {
                return std::unexpected(row.error());
            }
            if (!*row) {
                return std::optional<MeetingTranscriptSnapshot>();
            }
            MeetingTranscriptSnapshot snapshot;
            snapshot.row = std::move(**row);
            auto artifacts = database.artifacts(snapshot.row.id);
            if (!artifacts) {
                return std::unexpected(artifacts.error());
            }
            snapshot.artifacts = std::move(*artifacts);
            auto turns = database.turns(snapshot.row.id);
            if (!turns) {
                return std::unexpected(turns.error());
            }
            snapshot.turns = std::move(*turns);
            auto corrections = database.corrections(snapshot.row.id);
            if (!corrections) {
                return std::unexpected(corrections.error());
            }
            snapshot.corrections = std::move(*corrections);
            return std::optional<MeetingTranscriptSnapshot>(std::move(snapshot));
        };
    auto reading = databaseWork(std::move(read));
    auto loaded = co_await std::move(reading);
    if (!loaded) {
        co_return std::unexpected(loaded.error());
    }
    if (!*loaded) {
        co_return std::unexpected(Error::of(Kind::meetingNotFound));
    }
    co_return std::move(**loaded);
}

QCoro::Task<MeetingTranscriptService::Result<MeetingTranscriptCorrectionResult>> MeetingTranscriptService::apply(
    MeetingTranscriptCorrectionRequest request, QPointer<UndoManager> undoManager)
{
    if (m_isPersistingCorrection) {
        co_return std::unexpected(Error::of(Kind::operationInProgress));
    }
    const QPointer<MeetingTranscriptService> self(this);
    const PersistingFlag holding(this, m_isPersistingCorrection);
    auto loading = loadSnapshot(request.slug);
    auto snapshot = co_await std::move(loading);
    // The service may have gone while the database worked (its owner closed): touch nothing of it.
    if (!self) {
        co_return std::unexpected(Error::of(Kind::persistenceFailed));
    }
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }
    const jsonenc::Timestamp time = now();
    auto plan = correctionplanning::makeCorrectionPlan(*snapshot, request, time);
    if (!plan) {
        co_return std::unexpected(plan.error());
    }
    auto persisting = persistCorrection(*plan, request, snapshot->row.transcriptRevision);
    auto persisted = co_await std::move(persisting);
    if (!self) {
        co_return std::unexpected(Error::of(Kind::persistenceFailed));
    }
    if (!persisted) {
        co_return std::unexpected(persisted.error());
    }
    cancelProtocolRegeneration(request.slug);
    postChanged(request.slug);
    if (undoManager) {
        const UndoSnapshot before {
            snapshot->row.transcriptMD ? *snapshot->row.transcriptMD : TranscriptTurnRenderer::render(snapshot->turns),
            snapshot->turns, snapshot->corrections};
        if (persisted->rememberedTerminology && persisted->rememberRequest) {
            registerRememberedCorrectionUndo({request.slug, *persisted->rememberRequest, before},
                                             *persisted->rememberedTerminology, undoManager);
        } else {
            registerTranscriptUndo({request.slug, correctTranscript, MeetingTranscriptPostSaveWarning::correctionUndoFailed},
                                   before, {plan->transcript, plan->turns, plan->correctionRows()}, undoManager);
        }
        undoManager->setActionName(correctTranscript);
    }
    co_return MeetingTranscriptCorrectionResult {persisted->revision.transcriptRevision,
                                                 persisted->rememberedTerminology};
}

QCoro::Task<MeetingTranscriptService::Result<std::string>> MeetingTranscriptService::renameSpeaker(
    std::string slug, std::string from, std::string to, QPointer<UndoManager> undoManager)
{
    if (m_isPersistingCorrection) {
        co_return std::unexpected(Error::of(Kind::operationInProgress));
    }
    const QPointer<MeetingTranscriptService> self(this);
    const PersistingFlag holding(this, m_isPersistingCorrection);
    const std::string name(texttrim::trimWhitespaceAndNewlines(to));
    if (name.empty()) {
        co_return std::unexpected(Error::of(Kind::emptyCorrectForm));
    }
    if (utf16text::canonicallyEqual(utf16text::fromUtf8(name), utf16text::fromUtf8(from))) {
        co_return std::unexpected(Error::of(Kind::unchangedCorrection));
    }
    auto loading = loadSnapshot(slug);
    auto snapshot = co_await std::move(loading);
    // The service may have gone while the database worked (its owner closed): touch nothing of it.
    if (!self) {
        co_return std::unexpected(Error::of(Kind::persistenceFailed));
    }
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }
    if (std::ranges::find(snapshot->turns, from, &TranscriptTurnRow::speaker) == snapshot->turns.end()) {
        co_return std::unexpected(Error::of(Kind::turnNotFound));
    }
    std::vector<TranscriptTurnRow> relabelled = snapshot->turns;
    for (TranscriptTurnRow& turn : relabelled) {
        if (turn.speaker == from) {
            turn.speaker = name;
        }
    }
    const std::string transcript = TranscriptTurnRenderer::render(relabelled);
    const TranscriptWriteGuard guard {snapshot->row.transcriptRevision, std::nullopt};
    auto write = [slug, transcript, relabelled, corrections = snapshot->corrections, guard](MeetingsDatabase& database) {
        return database.replaceTranscript(slug, transcript, relabelled, corrections, std::nullopt, true, now(), guard);
    };
    auto writing = databaseWork(std::move(write));
    auto stored = co_await std::move(writing);
    if (!self) {
        co_return std::unexpected(Error::of(Kind::persistenceFailed));
    }
    if (!stored) {
        co_return std::unexpected(stored.error());
    }
    if (!*stored) {
        co_return std::unexpected(Error::of(Kind::meetingNotFound));
    }
    cancelProtocolRegeneration(slug);
    postChanged(slug);
    if (undoManager) {
        const UndoSnapshot before {
            snapshot->row.transcriptMD ? *snapshot->row.transcriptMD : TranscriptTurnRenderer::render(snapshot->turns),
            snapshot->turns, snapshot->corrections};
        registerTranscriptUndo({slug, renameSpeakerAction, MeetingTranscriptPostSaveWarning::speakerRenameFailed}, before,
                               {transcript, relabelled, snapshot->corrections}, undoManager);
    }
    co_return name;
}

QCoro::Task<MeetingTranscriptService::Result<MeetingTranscriptService::PersistedCorrection>>
MeetingTranscriptService::persistCorrection(const CorrectionPlan& plan, const MeetingTranscriptCorrectionRequest& request,
                                            std::int64_t plannedRevision)
{
    const jsonenc::Timestamp time = plan.createdAt;
    // Written only over the revision the plan was made on: another writer's change is never replaced.
    const TranscriptWriteGuard guard {plannedRevision, std::nullopt};
    if (request.rememberForFuture) {
        RememberTerminologyTranscriptRequest remember;
        remember.canonicalText = plan.replacementText;
        remember.variants = {plan.anchor.sourceText};
        remember.workspace = plan.workspace;
        remember.slug = request.slug;
        remember.replacement = {plan.transcript, plan.turns, plan.correctionRows(), std::nullopt};
        remember.rememberedCorrectionID = plan.anchor.id;
        remember.replacingTerminologyVariantID = plan.replacingTerminologyVariantID;
        remember.entryID = newUUID();
        remember.variantIDs = {newUUID()};
        auto write = [remember, time, guard](MeetingsDatabase& database) {
            return database.rememberTerminologyAndReplaceTranscript(remember, time, guard);
        };
        auto writing = databaseWork(std::move(write));
        auto stored = co_await std::move(writing);
        if (!stored) {
            co_return std::unexpected(stored.error());
        }
        if (!*stored) {
            co_return std::unexpected(Error::of(Kind::meetingNotFound));
        }
        co_return PersistedCorrection {(*stored)->revision, (*stored)->outcome, remember};
    }
    auto write = [slug = request.slug, transcript = plan.transcript, turns = plan.turns, rows = plan.correctionRows(),
                  time, guard](MeetingsDatabase& database) {
        return database.replaceTranscript(slug, transcript, turns, rows, std::nullopt, true, time, guard);
    };
    auto writing = databaseWork(std::move(write));
    auto stored = co_await std::move(writing);
    if (!stored) {
        co_return std::unexpected(stored.error());
    }
    if (!*stored) {
        co_return std::unexpected(Error::of(Kind::meetingNotFound));
    }
    co_return PersistedCorrection {**stored, std::nullopt, std::nullopt};
}

void MeetingTranscriptService::registerTranscriptUndo(const UndoTarget& undo, const UndoSnapshot& target,
                                                      const UndoSnapshot& inverse, UndoManager* undoManager)
{
    undoManager->registerUndo(this, [undo, target, inverse](MeetingTranscriptService& service, UndoManager::Filing filing) {
        const QPointer<MeetingTranscriptService> self(&service);
        runTranscriptUndo(self, undo, target, inverse, filing);
    });
    undoManager->setActionName(undo.actionName);
}

void MeetingTranscriptService::fileTranscriptUndo(const UndoTarget& undo, const UndoSnapshot& target,
                                                  const UndoSnapshot& inverse, const UndoManager::Filing& filing)
{
    filing.registerUndo(this, [undo, target, inverse](MeetingTranscriptService& service, UndoManager::Filing next) {
        const QPointer<MeetingTranscriptService> self(&service);
        runTranscriptUndo(self, undo, target, inverse, next);
    });
}

QCoro::Task<void> MeetingTranscriptService::runTranscriptUndo(QPointer<MeetingTranscriptService> service,
                                                              UndoTarget undo, UndoSnapshot target,
                                                              UndoSnapshot inverse, UndoManager::Filing filing)
{
    // The step replaces `inverse`; anything else stored now is another writer's and stays.
    const TranscriptWriteGuard guard {std::nullopt, contentOf(inverse)};
    auto writing = runOnWorker([database = service->m_database, undo, target, guard] {
        return database->replaceTranscript(undo.slug, target.transcript, target.turns, target.corrections, std::nullopt,
                                           true, now(), guard);
    });
    auto written = co_await writing;
    if (!service) {
        co_return;
    }
    if (!written) {
        qCWarning(meetingTranscriptServiceLog).noquote() << "undo_write_failed";
        service->setPostSaveWarning(undo.warning, true, undo.slug);
        co_return;
    }
    if (!*written) {
        co_return;
    }
    service->cancelProtocolRegeneration(undo.slug);
    service->postChanged(undo.slug);
    service->fileTranscriptUndo(undo, inverse, target, filing);
}

void MeetingTranscriptService::registerRememberedCorrectionUndo(const RememberedCorrectionUndo& undo,
                                                                const RememberedTerminologyOutcome& outcome,
                                                                UndoManager* undoManager)
{
    undoManager->registerUndo(this, [undo, outcome](MeetingTranscriptService& service, UndoManager::Filing filing) {
        const QPointer<MeetingTranscriptService> self(&service);
        runRevert(self, undo, outcome, filing);
    });
    undoManager->setActionName(correctTranscript);
}

void MeetingTranscriptService::fileRevert(const RememberedCorrectionUndo& undo, const RememberedTerminologyOutcome& outcome,
                                          const UndoManager::Filing& filing)
{
    filing.registerUndo(this, [undo, outcome](MeetingTranscriptService& service, UndoManager::Filing next) {
        const QPointer<MeetingTranscriptService> self(&service);
        runRevert(self, undo, outcome, next);
    });
}

QCoro::Task<void> MeetingTranscriptService::runRevert(QPointer<MeetingTranscriptService> service,
                                                      RememberedCorrectionUndo undo, RememberedTerminologyOutcome outcome,
                                                      UndoManager::Filing filing)
{
    const TranscriptReplacementPayload restoring {undo.before.transcript, undo.before.turns, undo.before.corrections,
                                                  std::nullopt};
    const TranscriptWriteGuard guard {std::nullopt, TranscriptWriteGuard::Content {undo.replay.replacement.transcript,
                                                                                   undo.replay.replacement.turns}};
    auto writing = runOnWorker([database = service->m_database, undo, outcome, restoring, guard] {
        return database->revertRememberedCorrection(outcome, undo.slug, restoring, now(), guard);
    });
    auto written = co_await writing;
    if (!service) {
        co_return;
    }
    if (!written) {
        qCWarning(meetingTranscriptServiceLog).noquote() << "undo_write_failed";
        service->setPostSaveWarning(MeetingTranscriptPostSaveWarning::correctionUndoFailed, true, undo.slug);
        co_return;
    }
    if (!*written) {
        co_return;
    }
    service->cancelProtocolRegeneration(undo.slug);
    service->postChanged(undo.slug);
    filing.registerUndo(service.data(), [undo](MeetingTranscriptService& target, UndoManager::Filing next) {
        const QPointer<MeetingTranscriptService> self(&target);
        runReplay(self, undo, next);
    });
}

QCoro::Task<void> MeetingTranscriptService::runReplay(QPointer<MeetingTranscriptService> service,
                                                      RememberedCorrectionUndo undo, UndoManager::Filing filing)
{
    const TranscriptWriteGuard guard {std::nullopt, contentOf(undo.before)};
    auto writing = runOnWorker([database = service->m_database, undo, guard] {
        return database->rememberTerminologyAndReplaceTranscript(undo.replay, now(), guard);
    });
    auto written = co_await writing;
    if (!service) {
        co_return;
    }
    if (!written) {
        qCWarning(meetingTranscriptServiceLog).noquote() << "redo_write_failed";
        service->setPostSaveWarning(MeetingTranscriptPostSaveWarning::correctionUndoFailed, true, undo.slug);
        co_return;
    }
    if (!*written) {
        co_return;
    }
    service->cancelProtocolRegeneration(undo.slug);
    service->postChanged(undo.slug);
    // The next undo takes back what this replay changed, not what the first remembering did.
    service->fileRevert(undo, (*written)->outcome, filing);
}
