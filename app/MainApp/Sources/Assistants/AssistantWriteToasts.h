#pragma once

#include "Meetings/Database/AssistantRecords.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Support/UndoManager.h"
#include "UI/Toast.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>


// The toast after an assistant write that changed something: what the assistant did, and an
// "Undo" that puts back the state from before, but only while the item still holds what the
// assistant wrote (a later edit by the user is never overwritten).
namespace AssistantWriteToasts {

inline const QString renameActionName = QStringLiteral("Assistant Rename");
inline const QString dictionaryActionName = QStringLiteral("Assistant Dictionary Change");
inline const QString templateActionName = QStringLiteral("Assistant Template Change");
inline const QString undoFailedMessage = QStringLiteral("Couldn't undo your assistant's change.");

struct Context {
    std::shared_ptr<MeetingsDatabase> database;
    QPointer<UndoManager> undoManager;  // none: the toast's Undo runs the inverse itself
    std::function<void()> post;  // announces that the meetings changed; main thread
    std::function<void()> reportFailure;  // shows that an undo wrote nothing; main thread
};

Toast renameToast(const AssistantMeetingRenameResult& result, Context context);
Toast dictionaryToast(const AssistantDictionaryUpsertResult& result, const WorkspaceID& workspace, Context context);
Toast templateToast(const AssistantTemplateUpsertResult& result, const WorkspaceID& workspace, Context context);

// What a write that changed something does on the main thread before its answer leaves.
struct Effects {
    std::function<void()> announce;  // meetingsDidChange
    std::function<void(Toast)> show;
    std::function<Context()> context;
};

// The three assistant writes: the database call off the main thread, then, when it changed
// something, the announcement and the toast.
QCoro::Task<std::expected<std::optional<AssistantMeetingRenameResult>, AssistantRenameFailure>> rename(
    std::shared_ptr<MeetingsDatabase> database, std::string slug, std::string title, Effects effects);
QCoro::Task<std::expected<AssistantDictionaryUpsertResult, AssistantDictionaryFailure>> upsertDictionaryTerm(
    std::shared_ptr<MeetingsDatabase> database, WorkspaceID workspace, std::optional<std::string> termID, std::string canonicalText,
    std::vector<std::string> variants, bool isEnabled, Effects effects);
QCoro::Task<std::expected<AssistantTemplateUpsertResult, AssistantTemplateFailure>> upsertTemplate(
    std::shared_ptr<MeetingsDatabase> database, WorkspaceID workspace, std::optional<std::string> templateID,
    std::optional<std::string> expectedRevision, AssistantTemplateWrite write, Effects effects);

// The inverses, run off the main thread. An error says why nothing was written.
std::expected<void, std::string> undoRename(MeetingsDatabase& database, const AssistantMeetingRenameResult& result);
std::expected<void, std::string> undoDictionary(MeetingsDatabase& database, const AssistantDictionaryUpsertResult& result,
                                                const WorkspaceID& workspace);
std::expected<void, std::string> undoTemplate(MeetingsDatabase& database, const AssistantTemplateUpsertResult& result,
                                              const WorkspaceID& workspace);

}  // namespace AssistantWriteToasts
