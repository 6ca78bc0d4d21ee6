#pragma once

#include <QPointer>
#include <QString>

#include <functional>

class UndoManager;

// A title typed in the meeting view, applied as passed and undoable as "Rename Meeting".
class MeetingTitleEdit {
public:
    static inline const QString actionName = QStringLiteral("Rename Meeting");

    // Applies `to`; with an undo manager, undoing applies `from` and files the way back as redo.
    static void rename(const QString& from, const QString& to, UndoManager* undoManager,
                       const std::function<void(const QString&)>& apply);
};
