#include "Meetings/Transcript/MeetingTitleSuggestionCommand.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Transcript/MeetingTranscriptService.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/WorkerThreads.h"
#include "UI/Toast.h"
#include "UI/ToastCenter.h"

#include <chrono>

namespace {

QCoro::Task<void> restoreInBackground(std::string slug, std::shared_ptr<MeetingsDatabase> database,
                                      QPointer<NotificationBus> notifications)
{
    auto restoring = awaitOnWorker([slug, database] {
        const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
        // The list refreshes whatever happened; a failed restore has nothing to add.
        std::ignore = database->restoreAutoTitle(slug, now);
        return true;
    });
    co_await restoring;
    if (notifications) {
        notifications->post(AppNotificationName::meetingsDidChange);
    }
}

}  // namespace

QCoro::Task<void> MeetingTitleSuggestionCommand::run(std::string slug, MeetingTranscriptService& service,
                                                     std::shared_ptr<MeetingsDatabase> database, ToastCenter& toasts,
                                                     QPointer<UndoManager> undoManager)
{
    if (service.titleSuggestionsInFlight().contains(slug)) {
        co_return;
    }
    QPointer<MeetingTranscriptService> guardedService(&service);
    QPointer<ToastCenter> guardedToasts(&toasts);
    auto suggesting = service.suggestNewTitle(slug);
    const MeetingTitleSuggestionOutcome outcome = co_await suggesting;
    if (!guardedToasts || !guardedService) {
        co_return;
    }
    if (outcome.kind == MeetingTitleSuggestionOutcome::Kind::retitled) {
        guardedToasts->show(renameToast(outcome.toastMessage(), slug, *guardedService, std::move(database), undoManager));
        co_return;
    }
    Toast toast;
    toast.message = outcome.toastMessage();
    guardedToasts->show(std::move(toast));
}

Toast MeetingTitleSuggestionCommand::renameToast(const QString& message, const std::string& slug,
                                                 MeetingTranscriptService& service,
                                                 std::shared_ptr<MeetingsDatabase> database, UndoManager* undoManager)
{
    QPointer<NotificationBus> notifications(service.notifications());
    if (undoManager) {
        // No redo is registered: a restored title cannot be suggested again from the Edit menu.
        undoManager->registerUndo(&service, [slug, database, notifications](MeetingTranscriptService&,
                                                                            UndoManager::Filing) {
            restorePreviousName(slug, database, notifications);
        });
        undoManager->setActionName(actionName);
        return Toast::undo(message, undoManager, actionName);
    }
    Toast toast;
    toast.message = message;
    toast.action = ToastAction {QStringLiteral("Undo"), [slug, database, notifications] {
                                    restorePreviousName(slug, database, notifications);
                                }};
    return toast;
}

void MeetingTitleSuggestionCommand::restorePreviousName(const std::string& slug,
                                                        std::shared_ptr<MeetingsDatabase> database,
                                                        QPointer<NotificationBus> notifications)
{
    restoreInBackground(slug, std::move(database), std::move(notifications));
}
