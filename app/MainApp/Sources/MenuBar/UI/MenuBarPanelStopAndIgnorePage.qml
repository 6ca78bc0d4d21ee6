import QtQuick
import QtQuick.Layouts
import Tallyhollow.MenuBar

// Asks before deleting the running automatic recording and ignoring its app. Return does not
// confirm: the deletion needs a click.
Item {
    id: root
    objectName: "menu-bar-panel-stop-and-ignore-page"

    required property MenuBarPanelModel model
    readonly property string appName: root.model.stopAndIgnorePageApp

    width: 356
    implicitHeight: column.implicitHeight + 26

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 13
        spacing: 16

        Text {
            objectName: "menu-bar-panel-stop-and-ignore-title"
            text: "Stop & Ignore " + root.appName + "?"
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: root.model.palette.primaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ColumnLayout {
            spacing: 12
            Layout.fillWidth: true
            Text {
                text: "This recording is deleted and can't be recovered in the app."
                font.pixelSize: 12
                color: root.model.palette.primaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Text {
                objectName: "menu-bar-panel-stop-and-ignore-message"
                text: "Call Detection won't start recording " + root.appName + " again. "
                      + "You can still record it with Record App\u2026, and undo this in Settings \u2192 Call Detection."
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: root.model.palette.primaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            MenuBarPanelButton {
                objectName: "menu-bar-panel-stop-and-ignore-cancel"
                palette_: root.model.palette
                role: "neutral"
                Layout.fillWidth: true
                text: "Cancel"
                onClicked: root.model.returnToControl()
            }
            MenuBarPanelButton {
                objectName: "menu-bar-panel-stop-and-ignore-confirm"
                palette_: root.model.palette
                role: "destructive"
                Layout.fillWidth: true
                text: "Stop & Ignore"
                onClicked: root.model.confirmStopAndIgnore()
            }
        }
    }
    Keys.onEscapePressed: root.model.returnToControl()
}
