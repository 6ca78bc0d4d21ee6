#pragma once

#include "Support/UndoManager.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>

class MeetingTranscriptService;
class MeetingsDatabase;
class NotificationBus;
class ToastCenter;
struct Toast;

// "Rename with AI" from a meetings list row or a meeting view: asks the service for a title and
// reports the outcome in a toast whose Undo puts the previous title back. Main thread.
class MeetingTitleSuggestionCommand {
public:
    static inline const QString actionName = QStringLiteral("Rename with AI");

    // Returns at once, without a toast, while a suggestion for the meeting is running.
    static QCoro::Task<void> run(std::string slug, MeetingTranscriptService& service,
                                 std::shared_ptr<MeetingsDatabase> database, ToastCenter& toasts,
                                 QPointer<UndoManager> undoManager);

    // Puts the meeting's automatic title back, in the background.
    static void restorePreviousName(const std::string& slug, std::shared_ptr<MeetingsDatabase> database,
                                    QPointer<NotificationBus> notifications);

private:
    static Toast renameToast(const QString& message, const std::string& slug, MeetingTranscriptService& service,
                             std::shared_ptr<MeetingsDatabase> database, UndoManager* undoManager);
};
