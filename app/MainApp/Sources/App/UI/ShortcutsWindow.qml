import QtQuick
import QtQuick.Controls
import Tallyhollow.MainWindow

// Keyboard Shortcuts: a reference card of a fixed size.
ApplicationWindow {
    id: root
    objectName: "shortcuts"
    title: "Keyboard Shortcuts"
    width: 420
    height: 420
    minimumWidth: 420
    maximumWidth: 420
    minimumHeight: 420
    maximumHeight: 420
    visible: false
    color: palette.window

    ShortcutCheatSheetView {
        anchors.fill: parent
    }
}
