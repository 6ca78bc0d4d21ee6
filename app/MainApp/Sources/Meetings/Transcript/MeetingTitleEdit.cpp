#include "Meetings/Transcript/MeetingTitleEdit.h"

#include "Support/UndoManager.h"

void MeetingTitleEdit::rename(const QString& from, const QString& to, UndoManager* undoManager,
                              const std::function<void(const QString&)>& apply)
{
    apply(to);
    if (!undoManager) {
        return;
    }
    undoManager->registerUndo(undoManager, [from, to, apply](UndoManager& manager, UndoManager::Filing) {
        rename(to, from, &manager, apply);
    });
    undoManager->setActionName(actionName);
}
