import QtQuick
import QtQuick.Controls
import Tallyhollow.Meetings
import Tallyhollow.UI

// The Find submenu of a window's Edit menu, acting on that window's meeting document.
Menu {
    id: root
    property FindBarModel findModel: null

    title: qsTr("Find")
    delegate: ShortcutMenuItem {}

    Action {
        objectName: "find-in-meeting"
        text: qsTr("Find in Meeting…")
        shortcut: "Ctrl+F"
        enabled: root.findModel !== null
        onTriggered: if (root.findModel) root.findModel.present()
    }
    Action {
        objectName: "find-and-correct"
        text: qsTr("Find and Correct…")
        shortcut: "Ctrl+Alt+F"
        enabled: root.findModel !== null && root.findModel.findAndCorrectEnabled
        onTriggered: if (root.findModel) root.findModel.requestCorrecting()
    }
    Action {
        objectName: "find-next"
        text: qsTr("Find Next")
        shortcut: "Ctrl+G"
        enabled: root.findModel !== null && root.findModel.nextEnabled
        onTriggered: if (root.findModel) root.findModel.next()
    }
    Action {
        objectName: "find-previous"
        text: qsTr("Find Previous")
        shortcut: "Ctrl+Shift+G"
        enabled: root.findModel !== null && root.findModel.nextEnabled
        onTriggered: if (root.findModel) root.findModel.previous()
    }
}
