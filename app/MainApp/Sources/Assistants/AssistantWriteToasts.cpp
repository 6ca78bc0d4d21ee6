#include "Assistants/AssistantWriteToasts.h"

#include "Support/Logging.h"
#include "Support/UndoManager.h"
#include "Support/WorkerThreads.h"
#include "UI/ToastPresentation.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <sstream>

TALLYHOLLOW_LOG(lcAssistantWrites, "AssistantAccessServer")

namespace AssistantWriteToasts {

namespace {

std::string described(const auto& error)
{
    std::ostringstream out;
    out << error;
    return out.str();
}

std::string describedFailure(const std::variant<AssistantDictionaryError, MeetingsDatabaseError>& failure)
{
    if (const auto* database = std::get_if<MeetingsDatabaseError>(&failure)) {
        return described(*database);
    }
    return "dictionary refusal " + std::to_string(int(std::get<AssistantDictionaryError>(failure).kind));
}

std::string describedFailure(const std::variant<AssistantTemplateError, MeetingsDatabaseError>& failure)
{
    if (const auto* database = std::get_if<MeetingsDatabaseError>(&failure)) {
        return described(*database);
    }
    return "template refusal " + std::to_string(int(std::get<AssistantTemplateError>(failure).kind));
}

jsonenc::Timestamp now()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// The term with this id in the workspace, read page by page; none when it is gone.
std::expected<std::optional<AssistantDictionaryTermRecord>, std::string> currentTerm(MeetingsDatabase& database,
                                                                                     const WorkspaceID& workspace,
                                                                                     const std::string& id)
{
    for (std::int64_t page = 1;; ++page) {
        const auto read = database.assistantDictionaryPage(workspace, page, AssistantLimits::maximumPageSize);
        if (!read) {
            return std::unexpected(describedFailure(read.error()));
        }
        for (const auto& term : read->terms) {
            if (term.id == id) {
                return term;
            }
        }
        if (page * read->pageSize >= read->total) {
            return std::nullopt;
        }
    }
}

bool holdsWrite(const AssistantDictionaryTermRecord& current, const AssistantDictionaryTermRecord& written)
{
    return current.canonicalText == written.canonicalText && current.variants == written.variants
        && current.isEnabled == written.isEnabled;
}

// The action undo runs: the inverse on a worker, then, on the main thread, the announcement
// and, when nothing was written, the failure toast.
std::function<void()> applier(Context context, std::function<std::expected<void, std::string>(MeetingsDatabase&)> inverse)
{
    return [context = std::move(context), inverse = std::move(inverse)] {
        QThreadPool::globalInstance()->start([context, inverse] {
            const auto done = inverse(*context.database);
            QMetaObject::invokeMethod(QCoreApplication::instance(), [context, done] {
                if (!done) {
                    qCWarning(lcAssistantWrites).noquote()
                        << logging::Line("assistant_undo_failed").field("reason", done.error()).text();
                    if (context.reportFailure) {
                        context.reportFailure();
                    }
                }
                if (context.post) {
                    context.post();
                }
            }, Qt::QueuedConnection);
        });
    };
}

Toast toast(const QString& message, const QString& actionName, std::function<void()> apply, UndoManager* undoManager)
{
    QCoreApplication* target = QCoreApplication::instance();  // lives as long as any undo list
    if (!undoManager || !target) {
        Toast direct;
        direct.message = message;
        direct.action = ToastAction {QStringLiteral("Undo"), std::move(apply)};
        return direct;
    }
    // No redo is registered: an undone assistant change cannot be redone.
    undoManager->registerUndo(target, [apply](QCoreApplication&, UndoManager::Filing) { apply(); });
    undoManager->setActionName(actionName);
    return Toast::undo(message, undoManager, actionName);
}

QString quoted(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

std::expected<void, std::string> undoRename(MeetingsDatabase& database, const AssistantMeetingRenameResult& result)
{
    if (!result.previousTitle) {
        return std::unexpected(std::string("no previous title"));
    }
    const auto current = database.assistantSummary(result.slug);
    if (!current) {
        return std::unexpected(described(current.error()));
    }
    if (!*current || (*current)->title != result.title) {
        return std::unexpected(std::string("meeting renamed or removed since"));
    }
    const auto renamed = database.assistantRenameMeeting(result.slug, *result.previousTitle, now());
    if (!renamed) {
        const auto& error = renamed.error();
        return std::unexpected(std::holds_alternative<MeetingsDatabaseError>(error) ? described(std::get<MeetingsDatabaseError>(error))
                                                                                    : std::string("invalid title"));
    }
    return {};
}

std::expected<void, std::string> undoDictionary(MeetingsDatabase& database, const AssistantDictionaryUpsertResult& result,
                                                const WorkspaceID& workspace)
{
    const auto current = currentTerm(database, workspace, result.term.id);
    if (!current) {
        return std::unexpected(current.error());
    }
    if (!*current || !holdsWrite(**current, result.term)) {
        return std::unexpected(std::string("term changed or removed since"));
    }
    if (!result.previous) {
        const auto deleted = database.deleteTerminologyEntry(result.term.id);
        if (!deleted) {
            return std::unexpected(described(deleted.error()));
        }
        return {};
    }
    const auto& previous = *result.previous;
    const auto written = database.assistantUpsertDictionaryTerm(workspace, previous.id, previous.canonicalText, previous.variants,
                                                                previous.isEnabled, now());
    if (!written) {
        return std::unexpected(describedFailure(written.error()));
    }
    return {};
}

std::expected<void, std::string> undoTemplate(MeetingsDatabase& database, const AssistantTemplateUpsertResult& result,
                                              const WorkspaceID& workspace)
{
    const std::string& written = result.templateRecord.revision;
    if (!result.previous) {
        const auto current = database.assistantTemplate(result.templateRecord.id, workspace);
        if (!current) {
            return std::unexpected(describedFailure(current.error()));
        }
        if (current->revision != written) {
            return std::unexpected(std::string("template changed since"));
        }
        const auto deleted = database.deleteProtocolTemplate(result.templateRecord.id);
        if (!deleted) {
            return std::unexpected(described(deleted.error()));
        }
        return {};
    }
    const auto& previous = *result.previous;
    AssistantTemplateWrite write;
    if (!previous.isBuiltIn) {
        write.name = previous.name;
        write.templateDescription = previous.templateDescription;
        write.promptFragment = previous.promptFragment;
    }
    write.isEnabled = previous.isEnabled;
    write.autoDetect = previous.autoDetect;
    // Quoting the revision the assistant's write made: the store refuses once anyone moved on.
    const auto restored = database.assistantUpsertProtocolTemplate(workspace, previous.id, written, write, now());
    if (!restored) {
        return std::unexpected(describedFailure(restored.error()));
    }
    return {};
}

Toast renameToast(const AssistantMeetingRenameResult& result, Context context)
{
    const QString message = QStringLiteral("Your assistant renamed \u201C") + quoted(result.previousTitle.value_or(""))
        + QStringLiteral("\u201D to \u201C") + quoted(result.title) + QStringLiteral("\u201D");
    UndoManager* manager = context.undoManager.data();
    auto apply = applier(std::move(context), [result](MeetingsDatabase& database) { return undoRename(database, result); });
    return toast(message, renameActionName, std::move(apply), manager);
}

Toast dictionaryToast(const AssistantDictionaryUpsertResult& result, const WorkspaceID& workspace, Context context)
{
    const QString message = QString::fromStdString(ToastPresentation::assistantDictionary(result.term.canonicalText, result.created));
    UndoManager* manager = context.undoManager.data();
    auto apply = applier(std::move(context),
                         [result, workspace](MeetingsDatabase& database) { return undoDictionary(database, result, workspace); });
    return toast(message, dictionaryActionName, std::move(apply), manager);
}

Toast templateToast(const AssistantTemplateUpsertResult& result, const WorkspaceID& workspace, Context context)
{
    const QString message = QString::fromStdString(ToastPresentation::assistantTemplate(result.templateRecord.name, result.created));
    UndoManager* manager = context.undoManager.data();
    auto apply = applier(std::move(context),
                         [result, workspace](MeetingsDatabase& database) { return undoTemplate(database, result, workspace); });
    return toast(message, templateActionName, std::move(apply), manager);
}

namespace {

// The work items are made outside the coroutines: GCC 12 frees the captures of a lambda made
// inside a coroutine frame twice.
auto renameWork(std::shared_ptr<MeetingsDatabase> database, std::string slug, std::string title)
{
    return [database, slug, title] { return database->assistantRenameMeeting(slug, title, now()); };
}

auto dictionaryWork(std::shared_ptr<MeetingsDatabase> database, WorkspaceID workspace, std::optional<std::string> termID,
                    std::string canonicalText, std::vector<std::string> variants, bool isEnabled)
{
    return [database, workspace, termID, canonicalText, variants, isEnabled] {
        return database->assistantUpsertDictionaryTerm(workspace, termID, canonicalText, variants, isEnabled, now());
    };
}

auto templateWork(std::shared_ptr<MeetingsDatabase> database, WorkspaceID workspace, std::optional<std::string> templateID,
                  std::optional<std::string> expectedRevision, AssistantTemplateWrite write)
{
    return [database, workspace, templateID, expectedRevision, write] {
        return database->assistantUpsertProtocolTemplate(workspace, templateID, expectedRevision, write, now());
    };
}

}  // namespace

QCoro::Task<std::expected<std::optional<AssistantMeetingRenameResult>, AssistantRenameFailure>> rename(
    std::shared_ptr<MeetingsDatabase> database, std::string slug, std::string title, Effects effects)
{
    auto result = co_await awaitOnWorker(renameWork(std::move(database), std::move(slug), std::move(title)));
    if (result && *result && (*result)->changed) {
        effects.announce();
        effects.show(renameToast(**result, effects.context()));
    }
    co_return result;
}

QCoro::Task<std::expected<AssistantDictionaryUpsertResult, AssistantDictionaryFailure>> upsertDictionaryTerm(
    std::shared_ptr<MeetingsDatabase> database, WorkspaceID workspace, std::optional<std::string> termID, std::string canonicalText,
    std::vector<std::string> variants, bool isEnabled, Effects effects)
{
    auto result = co_await awaitOnWorker(dictionaryWork(std::move(database), workspace, std::move(termID), std::move(canonicalText),
                                                        std::move(variants), isEnabled));
    if (result && result->changed) {
        effects.announce();
        effects.show(dictionaryToast(*result, workspace, effects.context()));
    }
    co_return result;
}

QCoro::Task<std::expected<AssistantTemplateUpsertResult, AssistantTemplateFailure>> upsertTemplate(
    std::shared_ptr<MeetingsDatabase> database, WorkspaceID workspace, std::optional<std::string> templateID,
    std::optional<std::string> expectedRevision, AssistantTemplateWrite write, Effects effects)
{
    auto result = co_await awaitOnWorker(templateWork(std::move(database), workspace, std::move(templateID), std::move(expectedRevision),
                                                      std::move(write)));
    if (result && result->changed) {
        effects.announce();
        effects.show(templateToast(*result, workspace, effects.context()));
    }
    co_return result;
}

}  // namespace AssistantWriteToasts
