#include "UI/Toast.h"

#include "Support/DisplayPath.h"
#include "Support/Platform/DesktopHandOff.h"
#include "Support/UndoManager.h"

#include <QPointer>

Toast Toast::undo(const QString& message, UndoManager* undoManager, const QString& actionName)
{
    Toast toast;
    toast.message = message;
    toast.action = ToastAction{QStringLiteral("Undo"), [manager = QPointer<UndoManager>(undoManager), actionName] {
                                   if (manager && manager->canUndo() && manager->undoActionName() == actionName) {
                                       manager->undo();
                                   }
                               }};
    return toast;
}

Toast Toast::exported(std::vector<std::filesystem::path> files, const std::filesystem::path& directory,
                      const std::filesystem::path& home, Reveal reveal)
{
    Toast toast;
    toast.message = QStringLiteral("Exported to ") + QString::fromStdString(displayPath(directory, home));
    if (!reveal) {
        reveal = [](const std::vector<std::filesystem::path>& items) { DesktopHandOff::showItems(items, {}); };
    }
    toast.action = ToastAction{QStringLiteral("Show in Folder"),
                               [files = std::move(files), reveal = std::move(reveal)] { reveal(files); }};
    return toast;
}
