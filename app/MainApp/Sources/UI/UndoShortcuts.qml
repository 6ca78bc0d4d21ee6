import QtQuick
import Tallyhollow.UI

// Ctrl+Z and Shift+Ctrl+Z for the window this sits in, on that window's undo manager. A
// focused text field keeps these keys for its own editing.
Item {
    id: root
    property UndoManager manager: null

    Shortcut {
        sequences: ["Ctrl+Z"]
        context: Qt.WindowShortcut
        enabled: root.manager !== null && root.manager.canUndo
        onActivated: root.manager.undo()
    }
    Shortcut {
        sequences: ["Shift+Ctrl+Z"]
        context: Qt.WindowShortcut
        enabled: root.manager !== null && root.manager.canRedo
        onActivated: root.manager.redo()
    }
}
